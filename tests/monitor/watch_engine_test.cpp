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

}  // namespace
}  // namespace zornik::test
