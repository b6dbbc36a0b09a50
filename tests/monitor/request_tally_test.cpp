// The request tally: alone, what each request counts, one failure at most, whichever side closes
// it first; and as the poll's replies fill it through the receive steps.
#include "monitor/RequestTally.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "serial/ReceiveSteps.h"
#include "serial/SerialPort.h"
#include "tests/monitor/Rig.h"
#include "tests/serial/receiver_cases.h"

namespace zornik {
namespace {

using Step = std::function<void(RequestTally&)>;

Step Open(std::uint8_t address, Asker asker, WatchAsk what) {
  return [=](RequestTally& t) {
    t.Open(address, asker, what);
    t.Sent(address);
  };
}
const Step kTimedOut = [](RequestTally& t) { t.TimedOut(); };
const Step kForget = [](RequestTally& t) { t.Forget(); };
Step Answered(Asker asker, std::uint8_t address) {
  return [=](RequestTally& t) { t.Answered(asker, address); };
}
Step Spoiled(RequestFailure kind, std::optional<WatchAsk> onlyFor = std::nullopt) {
  return [=](RequestTally& t) { t.Spoiled(kind, onlyFor); };
}

UnitTally Unit(std::uint8_t address, std::uint64_t requests, std::uint64_t timeouts,
               std::uint64_t crc, std::uint64_t malformed) {
  return UnitTally{address, requests, {timeouts, crc, malformed}};
}

struct TallyCase {
  std::string name;
  std::vector<Step> steps;
  std::vector<UnitTally> expected;
};

constexpr auto kPoll = Asker::kPoll;
constexpr auto kWatch = Asker::kWatch;
constexpr auto kStatus = WatchAsk::kStatus;
constexpr auto kRegisters = WatchAsk::kRegisters;

TEST(RequestTally, EachRequestCountsAtMostOneFailure) {
  const std::vector<TallyCase> cases{
      {"answered, then its time is over",
       {Open(5, kPoll, kStatus), Answered(kPoll, 9), kTimedOut},
       {Unit(5, 1, 0, 0, 0)}},
      {"unanswered: one timeout however often its time is looked at",
       {Open(5, kPoll, kStatus), kTimedOut, kTimedOut},
       {Unit(5, 1, 1, 0, 0)}},
      {"a wrong checksum, then silence: one crc",
       {Open(5, kPoll, kStatus), Spoiled(RequestFailure::kCrc, kStatus), kTimedOut},
       {Unit(5, 1, 0, 1, 0)}},
      {"malformed, then an accepted reply: still malformed",
       {Open(5, kPoll, kRegisters), Spoiled(RequestFailure::kMalformed), Answered(kPoll, 5),
        Spoiled(RequestFailure::kCrc), kTimedOut},
       {Unit(5, 1, 0, 0, 1)}},
      {"a status reply's fault leaves a register read alone",
       {Open(5, kPoll, kRegisters), Spoiled(RequestFailure::kCrc, kStatus), Answered(kPoll, 5)},
       {Unit(5, 1, 0, 0, 0)}},
      {"the watch's request is answered only by the watch's reply from its address",
       {Open(7, kWatch, kStatus), Answered(kPoll, 7), Answered(kWatch, 8), kTimedOut,
        Open(7, kWatch, kRegisters), Answered(kWatch, 7), kTimedOut},
       {Unit(7, 2, 1, 0, 0)}},
      {"the poll's request is not answered by a watch reply",
       {Open(3, kPoll, kStatus), Answered(kWatch, 3), kTimedOut},
       {Unit(3, 1, 1, 0, 0)}},
      {"cut short: nothing counted after",
       {Open(7, kWatch, kStatus), kForget, Spoiled(RequestFailure::kCrc), kTimedOut},
       {Unit(7, 1, 0, 0, 0)}},
      {"what comes after the next request opened is the next one's",
       {Open(5, kPoll, kStatus), kTimedOut, Open(6, kWatch, kRegisters),
        Spoiled(RequestFailure::kMalformed), Open(5, kPoll, kRegisters),
        Spoiled(RequestFailure::kCrc)},
       {Unit(5, 2, 1, 1, 0), Unit(6, 1, 0, 0, 1)}},
      {"nothing under way: nothing counted",
       {Spoiled(RequestFailure::kCrc), kTimedOut, Answered(kPoll, 1)},
       {}},
      {"by address; the broadcast address and those above 247 not at all",
       {Open(200, kPoll, kStatus), Open(3, kWatch, kStatus), Open(3, kWatch, kStatus),
        Open(0, kPoll, kStatus), kTimedOut, Open(248, kWatch, kStatus), kTimedOut},
       {Unit(3, 2, 0, 0, 0), Unit(200, 1, 0, 0, 0)}},
  };
  for (const TallyCase& c : cases) {
    SCOPED_TRACE(c.name);
    RequestTally tally;
    for (const Step& step : c.steps) {
      step(tally);
    }
    EXPECT_EQ(tally.Units(), c.expected);
  }
}

// The chosen unit's reply as the receiver takes it, then the next tick: a reply with a wrong
// checksum or of another function counts its one failure, a good reply none, no reply a timeout.
TEST(RequestTally, ThePollsRepliesThroughTheReceiveSteps) {
  using receiver_cases::Bytes;
  Bytes registersGarbled = receiver_cases::kRegisters;
  registersGarbled[10] ^= 0x01;
  struct Case {
    const char* name;
    bool registers;  // the tick asks for the registers, else the status
    Bytes reply;
    UnitTally expected;  // after the next tick
  };
  const Case cases[] = {
      {"status reply", false, receiver_cases::kStatusLoadOn, Unit(1, 2, 0, 0, 0)},
      {"register reply", true, receiver_cases::kRegisters, Unit(1, 2, 0, 0, 0)},
      {"status reply, wrong checksum", false, receiver_cases::kStatusGarbled, Unit(1, 2, 0, 1, 0)},
      {"register reply, wrong checksum", true, registersGarbled, Unit(1, 2, 0, 1, 0)},
      {"37 bytes of function 04", true, receiver_cases::kRegistersFunction4, Unit(1, 2, 0, 0, 1)},
      {"exception reply", false, receiver_cases::kException, Unit(1, 2, 0, 0, 1)},
      {"status reply cut at four bytes", false,
       receiver_cases::Slice(receiver_cases::kStatusLoadOn, 0, 4), Unit(1, 2, 1, 0, 0)},
      {"no reply", false, {}, Unit(1, 2, 1, 0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Rig rig;
    rig.Opened();
    rig.Choose("1");
    rig.flags.RegistersDue = c.registers;
    rig.flags.StatusDue = !c.registers;
    rig.engine.Timer1Timer();
    const SerialPort port;  // never opened: no request moves its count
    ReceiveSteps steps(port, rig.outcomes);
    if (!c.reply.empty()) {
      std::ranges::copy(c.reply, steps.RoomForRead().begin());
      steps.Received(c.reply.size());
    }
    rig.clock.elapsed += kPollPeriodMs;
    rig.engine.Timer1Timer();
    EXPECT_EQ(rig.flags.Requests.Units(), std::vector{c.expected});
  }
}

}  // namespace
}  // namespace zornik
