// How zornik-sim waits for a master on its pseudo-terminal: while no master has the line open it
// sleeps until one writes, instead of looking for one on a timer. (Looking every 50 ms let the
// first two requests of a scan arrive together, and it answered them in one burst that the
// monitor could not take apart.)
#include <gtest/gtest.h>

#include <poll.h>

#include <string>

#include "SimFrames.h"
#include "SimRunner.h"

namespace zornik::simtest {
namespace {

// Over a stretch in which nothing happens on the line, the simulator is not woken at all (a
// timer of 50 ms would wake it 10 times in it); then the next master's first request is answered.
TEST(SimWaiting, SleepsUntilTheNextMasterWrites) {
  SimRunner sim({"--speed", "0"});
  const std::string path = sim.Path();
  ASSERT_FALSE(path.empty()) << sim.Stderr();
  for (const bool master_came : {false, true}) {
    SCOPED_TRACE(master_came ? "after a master came and went" : "before any master");
    if (master_came) {
      MasterLine line(path);
      EXPECT_EQ(Hex(line.Exchange(kStatusQuery, kStatusReply.size())), Hex(kStatusReply));
    }
    const long before = sim.Wakeups();
    ASSERT_GE(before, 0);
    poll(nullptr, 0, 500);  // the stretch without a master
    // At most the wake-ups that take in the master's leaving and the start.
    EXPECT_LE(sim.Wakeups() - before, 2) << "the simulator looks for a master on a timer";
  }
  MasterLine line(path);
  EXPECT_EQ(Hex(line.Exchange(kRegisterRead, kFrozenRegisterReply.size())),
            Hex(kFrozenRegisterReply));
}

}  // namespace
}  // namespace zornik::simtest
