// How zornik-sim serves the master on its pseudo-terminal: while no master has the line open it
// sleeps until one writes, instead of looking for one on a timer (looking every 50 ms let the
// first two requests of a scan arrive together, and it answered them in one burst that the
// monitor could not take apart); and a master that sends and never reads finds the replies held
// for it bounded by a transmit buffer.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "SimFrames.h"
#include "tests/common/SimHarness.h"

namespace zornik::simtest {
namespace {

using std::chrono::milliseconds;
using test::MasterLine;
using test::SimHarness;
using test::TempDir;
using test::WaitForTrace;

// Over a stretch in which nothing happens on the line, the simulator is not woken at all (a
// timer of 50 ms would wake it 10 times in it); then the next master's first request is answered.
TEST(SimWaiting, SleepsUntilTheNextMasterWrites) {
  SimHarness sim({"--speed", "0"});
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

// A master sends a thousand register reads (8 kB) and reads nothing until the simulator has
// taken them all in: their 37 kB of replies are more than the line and the transmit buffer hold.
// The simulator keeps taking requests, and the replies that find no room are traced LOST; when
// the master reads at last it gets every other reply, whole, and then nothing stale.
TEST(SimTransmitBuffer, AMasterThatNeverReadsFindsTheRepliesBounded) {
  TempDir dir;
  const std::string trace = (dir.path() / "trace.log").string();
  SimHarness sim({"--speed", "0", "--trace-file", trace});
  MasterLine line(sim.Path());
  constexpr std::size_t kRequests = 1000;
  // Last, a status query to a unit that is not there: no reply, but its RX line shows that the
  // simulator has dealt with everything before it.
  const Bytes marker = Sealed({0x02, 0x07});
  Bytes burst;
  for (std::size_t i = 0; i < kRequests; ++i) {
    burst.insert(burst.end(), kRegisterRead.begin(), kRegisterRead.end());
  }
  burst.insert(burst.end(), marker.begin(), marker.end());
  line.Send(burst);

  const std::string marker_rx = " RX " + Hex(marker);
  const auto lines = WaitForTrace(
      trace, 1, [&](const std::string& l) { return l.ends_with(marker_rx); }, milliseconds(20000));
  const auto count = [&](const std::string& what) {
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
      return l.find(what) != std::string::npos;
    }));
  };
  ASSERT_EQ(count(" RX "), kRequests + 1);
  const std::size_t lost = count(" LOST ");
  EXPECT_GT(lost, 0U) << "every reply held, however many";
  EXPECT_EQ(count(" LOST " + Hex(kFrozenRegisterReply)), lost);

  const std::size_t sent = kRequests - lost;
  const Bytes got = line.Read(sent * kFrozenRegisterReply.size(), milliseconds(20000));
  ASSERT_EQ(got.size(), sent * kFrozenRegisterReply.size());
  std::size_t whole = 0;
  for (auto at = got.begin(); at != got.end(); at += kFrozenRegisterReply.size()) {
    whole += std::equal(kFrozenRegisterReply.begin(), kFrozenRegisterReply.end(), at) ? 1 : 0;
  }
  EXPECT_EQ(whole, sent);
  EXPECT_EQ(Hex(line.Exchange(kStatusQuery, kStatusReply.size())), Hex(kStatusReply));
}

}  // namespace
}  // namespace zornik::simtest
