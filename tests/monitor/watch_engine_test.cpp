// The engine with watched units among fakes: what goes on the line, and in which order, when the
// poll, the watch, a setting write and a scan meet; where a reply goes while units are watched.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/common/Hex.h"
#include "tests/monitor/Rig.h"

namespace zornik::test {
namespace {

class FakeWatchTimer : public WatchTimer {
 public:
  explicit FakeWatchTimer(Log& log) : log_(log) {}
  void Arm(int delayMs) override {
    log_.push_back("watch in " + std::to_string(delayMs));
    armed = delayMs;
  }
  void Disarm() override {
    log_.push_back("watch off");
    armed = -1;
  }
  int armed = -1;

 private:
  Log& log_;
};

class WatchSinkLog : public WatchSink {
 public:
  void Status(std::uint8_t address, std::uint8_t statusByte) override {
    heard.push_back("status " + std::to_string(address) + " " + std::to_string(statusByte));
  }
  void Registers(std::uint8_t address, const DeviceState& state) override {
    heard.push_back("registers " + std::to_string(address) + " " +
                    std::to_string(static_cast<int>(state.BatteryVoltage)));
  }
  void Wake() override { heard.push_back("wake"); }
  std::vector<std::string> heard;
};

struct WatchRig : Rig {
  FakeWatchTimer watchTimer{log};
  WatchRig() { engine.SetWatchTimer(&watchTimer); }

  // The log's lines that are sends, in order.
  std::vector<std::string> Sends() const {
    std::vector<std::string> sends;
    std::copy_if(log.begin(), log.end(), std::back_inserter(sends),
                 [](const std::string& line) { return line.starts_with("send "); });
    return sends;
  }
  std::ptrdiff_t IndexOf(const std::string& line) const {
    return std::find(log.begin(), log.end(), line) - log.begin();
  }
};

TEST(WatchEngine, TheChosenTickComesFirstAndTheWatchWaitsForItsExchange) {
  WatchRig rig;
  rig.Opened();
  rig.Choose("1");
  rig.engine.SetWatched({1, 2});  // unit 2 asked at once, then not again for 500 ms
  ASSERT_EQ(rig.Sends(), (std::vector<std::string>{"send 02 07"}));
  rig.Quiet();
  rig.clock.elapsed = 600;
  rig.engine.Timer1Timer();
  // The chosen unit's status query, then the watch waits for its exchange (14400 baud).
  EXPECT_EQ(rig.Sends(), (std::vector<std::string>{"send 01 07"}));
  EXPECT_EQ(rig.watchTimer.armed, ExchangeLimitMs(14400, WatchAsk::kStatus));
  // The chosen unit answers 20 ms later: the watch asks unit 2 once the frame's silence is over.
  rig.clock.elapsed += 20;
  rig.outcomes.StatusReply(1);
  rig.engine.WatchTurn();
  EXPECT_EQ(rig.watchTimer.armed, FrameSilenceMs(14400));
  rig.clock.elapsed += rig.watchTimer.armed;
  rig.engine.WatchTurn();
  EXPECT_EQ(rig.Sends().back(), "send 02 03 00 00 00 10");  // status and registers in turn
  EXPECT_EQ(rig.flags.WatchAsked.load(), 2);
  // The next tick clears the watch's mark before the chosen unit is asked.
  rig.clock.elapsed += 100;
  rig.engine.Timer1Timer();
  EXPECT_EQ(rig.Sends().back(), "send 01 03 00 00 00 10");
  EXPECT_EQ(rig.flags.WatchAsked.load(), 0);
}

TEST(WatchEngine, ASettingWriteWaitsOnlyForTheExchangeUnderWayAndGoesBeforeTheWatch) {
  WatchRig rig;
  rig.Opened();
  rig.Choose("1");
  rig.engine.SetWatched({2, 3});
  ASSERT_EQ(rig.Sends(), (std::vector<std::string>{"send 02 07"}));
  rig.Quiet();
  rig.clock.elapsed += 10;
  rig.engine.RadioGroup3Click(1);
  const std::vector<std::string> sends = rig.Sends();
  ASSERT_EQ(sends.size(), 2U);
  EXPECT_TRUE(sends[0].starts_with("send 01 10")) << sends[0];  // the write first
  EXPECT_TRUE(sends[1].starts_with("send 03 07") || sends[1].starts_with("send 02 03")) << sends[1];
  // It waited for the rest of unit 2's exchange, then its own pause, before the watch went on.
  const std::string wait =
      "pause " + std::to_string(ExchangeLimitMs(14400, WatchAsk::kStatus) - 10);
  EXPECT_LT(rig.IndexOf(wait), rig.IndexOf("send " + sends[0].substr(5)));
  EXPECT_LT(rig.IndexOf("timer on"), rig.IndexOf("send " + sends[1].substr(5)));
  EXPECT_EQ(rig.engine.Schedule().Link(2)->Silent, 0);  // the cut exchange is not counted
}

TEST(WatchEngine, TheScanHoldsTheWatchAndItGoesOnAfterWhileThePollWaitsForAChoice) {
  WatchRig rig;
  rig.Opened();
  rig.Choose("1");
  rig.engine.SetWatched({5});
  rig.Quiet();
  rig.engine.Button1Click();
  const std::vector<std::string> sends = rig.Sends();
  ASSERT_EQ(sends.size(), 248U);  // 247 scan requests, then the watch's
  for (std::size_t i = 0; i < 247; ++i) {
    EXPECT_EQ(sends[i],
              "send " + Hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(i + 1), 0x07}));
  }
  EXPECT_TRUE(sends.back().starts_with("send 05 ")) << sends.back();
  EXPECT_FALSE(rig.timer.enabled);
  EXPECT_FALSE(rig.flags.Scanning.load());
}

TEST(WatchEngine, AfterAStartTheWatchOpensThePortAndChoosesTheUnitWithNoClick) {
  WatchRig rig;
  rig.engine.ResumeWatch({4, 6}, 4);
  EXPECT_EQ(rig.log.front(), "timer on");
  EXPECT_NE(rig.IndexOf("open 3 2"), static_cast<std::ptrdiff_t>(rig.log.size()));
  EXPECT_TRUE(rig.receiver.started);
  EXPECT_EQ(rig.engine.SlaveAddress(), 4);
  EXPECT_EQ(rig.Sends(), (std::vector<std::string>{"send 06 07"}));
  // A port that cannot be opened is tried again a second later, silently.
  WatchRig closed;
  closed.port.openSucceeds = false;
  closed.engine.ResumeWatch({4}, 0);
  EXPECT_EQ(closed.watchTimer.armed, 1000);
  EXPECT_EQ(closed.IndexOf("message Неудача"), static_cast<std::ptrdiff_t>(closed.log.size()));
}

TEST(WatchEngine, RepliesGoToThePollOrTheWatchByAddressWhileUnitsAreWatched) {
  Rig rig;
  WatchSinkLog sink;
  rig.outcomes.SetWatch(&sink);
  struct Case {
    bool watching;
    std::uint8_t from;
    ReplyRoute route;
  };
  rig.flags.Chosen = 1;
  rig.flags.WatchAsked = 5;
  for (const Case& c : {Case{false, 9, ReplyRoute::kPoll}, Case{true, 1, ReplyRoute::kPoll},
                        Case{true, 5, ReplyRoute::kWatch}, Case{true, 9, ReplyRoute::kNone}}) {
    rig.flags.Watching = c.watching;
    EXPECT_EQ(rig.outcomes.RouteOf(c.from), c.route) << int{c.from};
  }
  DeviceState state;
  state.BatteryVoltage = 27.0F;
  rig.outcomes.WatchRegisters(5, state);
  EXPECT_EQ(rig.flags.WatchAnswered.load(), 5);
  EXPECT_FALSE(rig.flags.Online.load());  // the chosen unit's state is untouched
  EXPECT_EQ(rig.device.Copy().BatteryVoltage, 0.0F);
  rig.outcomes.StatusReply(1);  // the chosen unit's reply wakes the watch too
  EXPECT_EQ(sink.heard, (std::vector<std::string>{"registers 5 27", "wake", "wake"}));
}

UnitTally Tally(std::uint8_t address, std::uint64_t requests, std::uint64_t timeouts) {
  return UnitTally{address, requests, {timeouts, 0, 0}};
}

// The chosen unit's requests and a watched unit's, each counted once it went out; a request with
// no answer by the end of its time is one timeout, found at the next tick or the watch's next look.
TEST(WatchEngineTally, RequestsAndTimeoutsOfTheChosenAndTheWatchedUnit) {
  WatchRig rig;
  rig.Opened();
  rig.Choose("1");
  rig.engine.SetWatched({1, 2});  // unit 2's status query; no answer
  rig.clock.elapsed = 600;
  rig.engine.Timer1Timer();  // the chosen unit's status query
  EXPECT_EQ(rig.flags.Requests.Units(), (std::vector{Tally(1, 1, 0), Tally(2, 1, 1)}));
  rig.clock.elapsed += 20;
  rig.outcomes.StatusReply(1);
  rig.engine.WatchTurn();
  rig.clock.elapsed += rig.watchTimer.armed;
  rig.engine.WatchTurn();
  ASSERT_EQ(rig.Sends().back(), "send 02 03 00 00 00 10");
  rig.outcomes.WatchRegisters(2, DeviceState{});
  rig.clock.elapsed += 100;
  rig.engine.Timer1Timer();  // the chosen unit's register read; no answer
  rig.clock.elapsed += 500;
  rig.engine.Timer1Timer();  // asked again
  EXPECT_EQ(rig.Sends().back(), "send 01 03 00 00 00 10");
  EXPECT_EQ(rig.flags.Requests.Units(), (std::vector{Tally(1, 3, 1), Tally(2, 2, 1)}));
}

TEST(WatchEngineTally, AWatchRequestTimesOutAtItsLimitUnlessTheTickCutsItShort) {
  // Nothing chosen: the watch's look after the request's limit finds it unanswered.
  WatchRig alone;
  alone.Opened();
  alone.engine.SetWatched({2});
  alone.clock.elapsed = ExchangeLimitMs(14400, WatchAsk::kStatus) - 1;
  alone.engine.WatchTurn();
  EXPECT_EQ(alone.flags.Requests.Units(), (std::vector{Tally(2, 1, 0)}));
  alone.clock.elapsed += 1;
  alone.engine.WatchTurn();
  EXPECT_EQ(alone.flags.Requests.Units(), (std::vector{Tally(2, 1, 1)}));
  // The chosen unit's tick 10 ms into the watch's exchange: not counted against unit 2.
  WatchRig cut;
  cut.Opened();
  cut.Choose("1");
  cut.engine.SetWatched({2});
  cut.clock.elapsed = 10;
  cut.engine.Timer1Timer();
  cut.clock.elapsed += 500;
  cut.engine.Timer1Timer();
  EXPECT_EQ(cut.flags.Requests.Units(), (std::vector{Tally(1, 2, 1), Tally(2, 1, 0)}));
}

// The scan's queries and the setting writes are no requests of the tally; the request they find
// under way ends there.
TEST(WatchEngineTally, ScanQueriesAndSettingWritesAreNotCounted) {
  WatchRig rig;
  rig.Opened();
  rig.Choose("1");
  rig.engine.SetWatched({5});  // unit 5's status query
  rig.clock.elapsed += 10;
  rig.engine.RadioGroup3Click(1);  // waits out unit 5's exchange, writes, and the watch goes on
  ASSERT_TRUE(rig.Sends()[1].starts_with("send 01 10")) << rig.Sends()[1];
  EXPECT_EQ(rig.flags.Requests.Units(), (std::vector{Tally(5, 2, 1)}));
  rig.clock.elapsed += 1000;
  rig.Quiet();
  rig.engine.Button1Click();
  ASSERT_EQ(rig.Sends().size(), 248U);  // 247 scan queries, then the watch's
  EXPECT_EQ(rig.flags.Requests.Units(), (std::vector{Tally(5, 3, 2)}));
}

}  // namespace
}  // namespace zornik::test
