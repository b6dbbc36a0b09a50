// The engine's rules against fakes: what each caller does with the port's answer, the device
// choice, the poll tick and its Online rule, the bus scan, and the five setting writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "tests/monitor/Rig.h"

namespace zornik::test {
namespace {

// The log of a scan's address loop over addresses from..to, every send taken.
Log ScanLog(int from, int to) {
  Log log;
  for (int a = from; a <= to; ++a) {
    char b[16];
    std::snprintf(b, sizeof b, "send %02X 07", a);
    log.emplace_back(b);
    log.emplace_back("pause 30");
  }
  return log;
}

// The wait for late answers after the scan's last pause, at the rig's 14400 baud.
Log LateWait() {
  return {"pause " + std::to_string(LateAnswerWaitMs(14400))};
}

Log Join(std::initializer_list<Log> parts) {
  Log all;
  for (const Log& p : parts) {
    all.insert(all.end(), p.begin(), p.end());
  }
  return all;
}

// ---------------------------------------------------------------------------------------------
// What each caller does with the answer of SendFrame: sent, or refused.

struct ReactionCase {
  const char* name;
  std::function<void(Rig&)> setup;
  std::function<void(Rig&)> action;
  int refuseSend;  // 0: every send taken
  Log expected;
  std::function<void(Rig&)> check;
};

void PollSetup(Rig& r, bool registersDue, bool statusDue) {
  r.Opened();
  r.Choose("5");
  r.flags.RegistersDue = registersDue;
  r.flags.StatusDue = statusDue;
  r.flags.Online = true;
}

// A polled device that has just answered.
void WriteSetup(Rig& r) {
  r.Opened();
  r.Choose("5");
  r.device.Change([](DeviceState& s) {
    s.CapacityAh = 10;
    s.LowBatteryThreshold = 25.0F;
  });
  r.flags.Online = true;
  r.flags.Answered = true;
}

// A refused write or scan request counts as an unanswered one: the device shows offline at once,
// and the poll goes on.
void OfflineAndPolled(Rig& r) {
  EXPECT_FALSE(r.flags.Online);
  EXPECT_TRUE(r.timer.enabled);
}

const ReactionCase kReactions[] = {
    {"scan, first pass, all sent", [](Rig&) {}, [](Rig& r) { r.engine.Button1Click(); }, 0,
     Join({{"list emptied", "open 3 2", "receiver started"},
           ScanLog(1, 247),
           LateWait(),
           {"position 0"}}),
     [](Rig& r) {
       EXPECT_TRUE(r.flags.PortOpen);
       EXPECT_EQ(r.bar.position, 0);
       EXPECT_EQ(r.bar.highest, 247);
       EXPECT_FALSE(r.timer.enabled);
     }},
    {"scan, first pass, refused",
     [](Rig& r) { r.flags.Online = true; },
     [](Rig& r) { r.engine.Button1Click(); },
     2,
     {"list emptied", "open 3 2", "receiver started", "send 01 07", "pause 30", "refused 02 07"},
     [](Rig& r) {
       EXPECT_EQ(r.bar.position, 1);
       EXPECT_TRUE(r.receiver.started);
       EXPECT_TRUE(r.port.IsOpen());
       EXPECT_FALSE(r.flags.Online);
       EXPECT_FALSE(r.timer.enabled);  // no poll ran before
     }},
    {"scan, later pass, all sent",
     [](Rig& r) {
       r.Opened();
       r.Choose("5");
     },
     [](Rig& r) { r.engine.Button1Click(); }, 0,
     Join(
         {{"list emptied", "timer off", "pause 100"}, ScanLog(1, 247), LateWait(), {"position 0"}}),
     [](Rig& r) {
       EXPECT_FALSE(r.timer.enabled);
       EXPECT_EQ(r.engine.SlaveAddress(), 5);
     }},
    {"scan, later pass, refused",
     WriteSetup,
     [](Rig& r) { r.engine.Button1Click(); },
     1,
     {"list emptied", "timer off", "pause 100", "refused 01 07", "timer on"},
     [](Rig& r) {
       OfflineAndPolled(r);
       EXPECT_EQ(r.bar.position, 0);
       EXPECT_EQ(r.engine.SlaveAddress(), 5);
     }},
    {"poll, register read sent",
     [](Rig& r) { PollSetup(r, true, false); },
     [](Rig& r) { r.engine.Timer1Timer(); },
     0,
     {"send 05 03 00 00 00 10"},
     [](Rig& r) { EXPECT_FALSE(r.flags.Online); }},
    {"poll, register read refused: counts as unanswered",
     [](Rig& r) { PollSetup(r, true, true); },
     [](Rig& r) { r.engine.Timer1Timer(); },
     1,
     {"refused 05 03 00 00 00 10"},
     [](Rig& r) {
       EXPECT_FALSE(r.flags.Online);
       EXPECT_TRUE(r.timer.enabled);
     }},
    {"poll, status query sent",
     [](Rig& r) { PollSetup(r, false, true); },
     [](Rig& r) { r.engine.Timer1Timer(); },
     0,
     {"send 05 07"},
     [](Rig& r) { EXPECT_FALSE(r.flags.Online); }},
    {"poll, status query refused: counts as unanswered",
     [](Rig& r) { PollSetup(r, false, true); },
     [](Rig& r) { r.engine.Timer1Timer(); },
     1,
     {"refused 05 07"},
     [](Rig& r) {
       EXPECT_FALSE(r.flags.Online);
       EXPECT_TRUE(r.timer.enabled);
     }},
    {"capacity write sent",
     WriteSetup,
     [](Rig& r) { r.engine.UpDown1Click(true); },
     0,
     {"timer off", "send 05 10 00 09 00 01 02 00 0B", "pause 200", "timer on"},
     [](Rig& r) { EXPECT_EQ(r.device.Copy().CapacityAh, 11); }},
    {"capacity write refused",
     WriteSetup,
     [](Rig& r) { r.engine.UpDown1Click(false); },
     1,
     {"timer off", "refused 05 10 00 09 00 01 02 00 09", "timer on"},
     [](Rig& r) {
       OfflineAndPolled(r);
       EXPECT_EQ(r.device.Copy().CapacityAh, 9);
     }},
    {"battery policy write sent",
     WriteSetup,
     [](Rig& r) { r.engine.RadioGroup1Click(1); },
     0,
     {"timer off", "pause 200", "send 05 10 00 0A 00 01 02 00 01", "timer on"},
     nullptr},
    {"backlight write sent",
     WriteSetup,
     [](Rig& r) { r.engine.RadioGroup2Click(1); },
     0,
     {"timer off", "pause 200", "send 05 10 00 0B 00 01 02 00 01", "timer on"},
     nullptr},
    {"buzzer write sent",
     WriteSetup,
     [](Rig& r) { r.engine.RadioGroup3Click(0); },
     0,
     {"timer off", "pause 200", "send 05 10 00 0C 00 01 02 00 00", "timer on"},
     nullptr},
    {"option write refused",
     WriteSetup,
     [](Rig& r) { r.engine.RadioGroup2Click(1); },
     1,
     {"timer off", "pause 200", "refused 05 10 00 0B 00 01 02 00 01", "timer on"},
     [](Rig& r) {
       OfflineAndPolled(r);
       EXPECT_EQ(r.device.Copy().BacklightMode, 1);
     }},
    // 25.0 + 0.1 in double precision, stored as single: 0x41C8CCCD.
    {"threshold write sent",
     WriteSetup,
     [](Rig& r) { r.engine.UpDown2Click(true); },
     0,
     {"timer off", "send 05 10 00 0D 00 02 04 41 C8 CC CD", "pause 200", "timer on"},
     nullptr},
    {"write refused after a rescan: the poll waits for a choice",
     [](Rig& r) {
       WriteSetup(r);
       r.engine.Button1Click();
     },
     [](Rig& r) { r.engine.UpDown1Click(true); },
     1,
     {"timer off", "refused 05 10 00 09 00 01 02 00 0B"},
     [](Rig& r) {
       EXPECT_FALSE(r.flags.Online);
       EXPECT_FALSE(r.timer.enabled);
     }},
    {"threshold write refused",
     WriteSetup,
     [](Rig& r) { r.engine.UpDown2Click(true); },
     1,
     {"timer off", "refused 05 10 00 0D 00 02 04 41 C8 CC CD", "timer on"},
     OfflineAndPolled},
};

TEST(CallerReactions, EachCallerOnSentAndRefused) {
  for (const ReactionCase& c : kReactions) {
    SCOPED_TRACE(c.name);
    Rig r;
    c.setup(r);
    r.Quiet();
    r.port.refuseSend = c.refuseSend;
    c.action(r);
    EXPECT_EQ(r.log, c.expected);
    EXPECT_FALSE(r.flags.Scanning);
    if (c.check) {
      c.check(r);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Device choice.

struct ChoiceCase {
  const char* text;  // nullptr: no entry selected
  bool throws;
  int address;  // SlaveAddress afterwards (it starts at 9)
  bool pollStarted;
};

const ChoiceCase kChoices[] = {
    {nullptr, false, 9, false},
    {"Адрес устройства", false, 9, false},
    {"200", false, 200, true},
    {"300", false, 44, true},  // low 8 bits
    {"256", false, 0, true},
    {"0", false, 0, true},
    {"-1", false, 255, true},
    {"+17", false, 17, true},
    {"  17", false, 17, true},
    {"2147483647", false, 255, true},
    {"-2147483648", false, 0, true},
    {"abc", true, 9, false},
    {"", true, 9, false},
    {"17 ", true, 9, false},
    {"1 7", true, 9, false},
    {"0x11", true, 9, false},
    {"-", true, 9, false},
    {"2147483648", true, 9, false},
    {"Адрес", true, 9, false},
    {"Адрес устройства ", true, 9, false},  // the root is known by its exact text only
};

TEST(DeviceChoice, SelectedTextBecomesTheAddress) {
  for (const ChoiceCase& c : kChoices) {
    SCOPED_TRACE(c.text == nullptr ? "(nothing selected)" : c.text);
    Rig r;
    r.Choose("9");
    r.timer.enabled = false;
    r.Quiet();
    const std::string text = c.text == nullptr ? "" : c.text;
    const std::string* selected = c.text == nullptr ? nullptr : &text;
    if (c.throws) {
      try {
        r.engine.TreeView1Click(selected);
        ADD_FAILURE() << "no error";
      } catch (const InvalidIntegerError& e) {
        EXPECT_EQ(std::string(e.what()), "'" + text + "' is not a valid integer value");
      }
    } else {
      r.engine.TreeView1Click(selected);
    }
    EXPECT_EQ(r.engine.SlaveAddress(), c.address);
    EXPECT_EQ(r.timer.enabled, c.pollStarted);
    EXPECT_EQ(r.port.sends, 0);
  }
}

TEST(DeviceChoice, TouchesNeitherFlagsNorState) {
  Rig r;
  r.flags.StatusDue = false;
  r.flags.RegistersDue = true;
  r.flags.Online = true;
  r.device.Change([](DeviceState& s) { s.BatteryVoltage = 12.5F; });
  r.Choose("7");
  EXPECT_FALSE(r.flags.StatusDue);
  EXPECT_TRUE(r.flags.RegistersDue);
  EXPECT_TRUE(r.flags.Online);
  EXPECT_EQ(r.device.Copy().BatteryVoltage, 12.5F);
}

// ---------------------------------------------------------------------------------------------
// The poll tick.

struct TickCase {
  const char* name;
  const char* choice;
  bool registersDue;
  bool statusDue;
  Log expected;
};

const TickCase kTicks[] = {
    {"status query due", "5", false, true, {"send 05 07"}},
    {"register read due", "5", true, false, {"send 05 03 00 00 00 10"}},
    // Between the two writes of a pair: the register read alone.
    {"both due", "5", true, true, {"send 05 03 00 00 00 10"}},
    {"neither due", "5", false, false, {"send 05 03 00 00 00 10"}},
    {"edited entry 300 polls 44", "300", false, true, {"send 2C 07"}},
    {"address 0 is polled", "0", true, false, {"send 00 03 00 00 00 10"}},
};

TEST(PollTick, SendsWhatIsDueToTheChosenAddress) {
  for (const TickCase& c : kTicks) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Opened();
    r.Choose(c.choice);
    r.flags.RegistersDue = c.registersDue;
    r.flags.StatusDue = c.statusDue;
    r.Quiet();
    r.engine.Timer1Timer();
    EXPECT_EQ(r.log, c.expected);
  }
}

TEST(PollTick, SendsWithoutAChoiceOrScanCheck) {
  // The tick looks at neither PortOpen, Scanning nor the choice: with Timer1 running it sends.
  Rig r;
  r.port.SetOpen(true);
  r.flags.Scanning = true;
  r.engine.Timer1Timer();
  EXPECT_EQ(r.log, Log{"send 00 07"});
}

// Online between ticks, as the display sees it. Steps: 't' a tick whose send goes out, 'x' a tick
// whose send is refused, 'a' an accepted reply between ticks, 'd' a tick during whose send an
// accepted reply comes in (a reply the adapter reported before the end of the write).
struct OnlineCase {
  const char* name;
  const char* steps;
  const char* online;  // Online after each step: '1' or '0'
};

const OnlineCase kOnline[] = {
    {"never answers", "tttt", "0000"},
    {"answers every request", "tatatata", "01111111"},
    {"answer while the request is on its way", "ddddd", "11111"},
    {"stops answering: falls one period later", "tatatttt", "01111000"},
    {"comes back", "tttatat", "0001111"},
    {"refused send counts as an unanswered request", "taxtt", "01100"},
    {"line dead right after an answer: offline one period later", "taxxx", "01100"},
    {"refused sends while silent", "tattxxt", "0110000"},
    {"late answer after a silent tick", "ttadt", "00111"},
};

TEST(OnlineRule, FallsOnlyOnePeriodAfterTheFirstUnansweredRequest) {
  for (const OnlineCase& c : kOnline) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Opened();
    r.Choose("5");
    bool replyWhileSending = false;
    r.port.whileSending = [&](const std::vector<std::uint8_t>&) {
      if (replyWhileSending) {
        r.outcomes.StatusReply(0x01);
      }
    };
    std::string online;
    for (const char* s = c.steps; *s != '\0'; ++s) {
      // Keep the status query due, so every tick is one send.
      r.flags.StatusDue = true;
      r.flags.RegistersDue = false;
      r.port.refuseAll = *s == 'x';
      replyWhileSending = *s == 'd';
      if (*s == 'a') {
        r.outcomes.StatusReply(0x01);
      } else {
        r.engine.Timer1Timer();
      }
      online += r.flags.Online ? '1' : '0';
    }
    EXPECT_EQ(online, c.online);
  }
}

// A reply to the tick's own request that comes in before the tick has finished (a fast device, or
// the window's thread held up) makes the other request due: the tick still sends one request,
// and the device stays online, tick after tick.
TEST(PollTick, ReplyBeforeTheTickEndsStillGivesOneRequestPerTick) {
  Rig r;
  r.Opened();
  r.Choose("5");
  r.port.whileSending = [&](const std::vector<std::uint8_t>& frame) {
    if (frame[1] == 0x03) {
      r.outcomes.RegisterReply(DeviceState{});
    } else {
      r.outcomes.StatusReply(0x01);
    }
  };
  for (int tick = 0; tick < 6; ++tick) {
    r.Quiet();
    r.engine.Timer1Timer();
    EXPECT_EQ(r.log.size(), 1U) << "tick " << tick;
    EXPECT_TRUE(r.flags.Online) << "tick " << tick;
  }
  EXPECT_EQ(r.port.frames.size(), 6U);
  for (std::size_t i = 0; i < r.port.frames.size(); ++i) {
    EXPECT_EQ(r.port.frames[i][1], i % 2 == 0 ? 0x07 : 0x03) << "request " << i;
  }
}

// ---------------------------------------------------------------------------------------------
// A lost line: closed with the receiver stopped first, opened again by the poll at most once a
// second and silently, or by the scan button like a first press.

struct LostRig : Rig {
  LostRig() {
    engine.Button1Click();  // opens COM4 at index 2 and starts the receiver
    Choose("5");
    flags.Online = true;
    flags.Answered = true;
    Quiet();
  }
  void TickAfter(long ms) {
    clock.elapsed += ms;
    engine.Timer1Timer();
  }
};

TEST(LostLine, ClosedAtOnceThenOpenedAgainByThePollOnceASecond) {
  LostRig r;
  r.port.loseLine = true;
  r.TickAfter(500);  // the request finds the device gone
  EXPECT_EQ(r.log, (Log{"refused 05 07", "receiver stopped", "close"}));
  EXPECT_FALSE(r.flags.PortOpen);
  EXPECT_FALSE(r.flags.Online);
  EXPECT_TRUE(r.timer.enabled);

  r.port.openSucceeds = false;  // the adapter is still out
  r.Quiet();
  r.TickAfter(500);  // under a second since the loss: no try
  r.TickAfter(500);
  r.TickAfter(500);
  r.TickAfter(500);
  EXPECT_EQ(r.log, (Log{"open 3 2", "open 3 2"}));  // no message box
  EXPECT_FALSE(r.flags.Online);

  r.port.openSucceeds = true;  // plugged in again
  r.port.loseLine = false;
  r.settings.BaudIndex = 1;  // a rate saved meanwhile is the one used
  r.Quiet();
  r.TickAfter(500);
  r.TickAfter(500);
  EXPECT_EQ(r.log, (Log{"open 3 1", "receiver started", "send 05 07"}));
  EXPECT_TRUE(r.flags.PortOpen);
  EXPECT_FALSE(r.flags.Online);  // back with the first answer
  r.outcomes.StatusReply(0x01);
  EXPECT_TRUE(r.flags.Online);
  EXPECT_EQ(r.receiver.starts, 2);
}

TEST(LostLine, ReportedByTheReceiverClosesAtTheNextTick) {
  LostRig r;
  r.port.lost = true;  // the receiver saw the hang-up
  r.outcomes.LineLost();
  EXPECT_FALSE(r.flags.Online);
  r.TickAfter(500);
  EXPECT_EQ(r.log, (Log{"receiver stopped", "close"}));
  EXPECT_FALSE(r.flags.Online);
}

TEST(LostLine, ScanButtonOpensItAgainLikeAFirstPress) {
  LostRig r;
  r.port.lost = true;
  r.port.openSucceeds = false;
  r.settings.PortIndex = 7;  // the settings of that moment, as at a first press
  r.engine.Button1Click();
  EXPECT_EQ(r.log, (Log{"receiver stopped", "close", "timer off", "list emptied", "open 7 2",
                        "message Неудача"}));
  EXPECT_FALSE(r.flags.Scanning);

  r.port.openSucceeds = true;
  r.Quiet();
  r.engine.Button1Click();
  EXPECT_EQ(r.log, Join({{"timer off", "list emptied", "open 7 2", "receiver started"},
                         ScanLog(1, 247),
                         LateWait(),
                         {"position 0"}}));
  EXPECT_FALSE(r.timer.enabled);  // the poll waits for a new choice
}

TEST(LostLine, ScanButtonAfterThePollClosedTheLineStopsThePollToo) {
  LostRig r;
  r.port.loseLine = true;
  r.TickAfter(500);  // the poll closes the lost line and keeps trying
  r.port.loseLine = false;
  r.Quiet();
  r.engine.Button1Click();
  EXPECT_EQ((Log{r.log.begin(), r.log.begin() + 4}),
            (Log{"timer off", "list emptied", "open 3 2", "receiver started"}));
  EXPECT_FALSE(r.timer.enabled);
}

TEST(LostLine, SettingWriteOnALostLineLeavesThePollToOpenItAgain) {
  LostRig r;
  r.port.loseLine = true;
  r.engine.RadioGroup2Click(1);
  EXPECT_EQ(r.log,
            (Log{"timer off", "pause 200", "refused 05 10 00 0B 00 01 02 00 01", "timer on"}));
  EXPECT_TRUE(r.timer.enabled);
}

// ---------------------------------------------------------------------------------------------
// Setting writes.

struct CapacityCase {
  int start;
  bool up;
  int after;
};

const CapacityCase kCapacity[] = {
    {20, true, 20}, {4, false, 4},  {25, true, 25},   {25, false, 24},   {2, true, 3},
    {2, false, 2},  {10, true, 11}, {10, false, 9},   {19, true, 20},    {5, false, 4},
    {0, false, 0},  {0, true, 1},   {255, true, 255}, {255, false, 254},
};

TEST(CapacityWrite, StepsWithinFourToTwentyAndAlwaysWrites) {
  for (const CapacityCase& c : kCapacity) {
    SCOPED_TRACE(std::to_string(c.start) + (c.up ? " up" : " down"));
    Rig r;
    r.Opened();
    r.Choose("7");
    r.device.Change([&](DeviceState& s) { s.CapacityAh = static_cast<std::uint8_t>(c.start); });
    r.engine.UpDown1Click(c.up);
    EXPECT_EQ(r.device.Copy().CapacityAh, c.after);
    ASSERT_EQ(r.port.frames.size(), 1U);
    char written[32];
    std::snprintf(written, sizeof written, "07 10 00 09 00 01 02 00 %02X", c.after);
    EXPECT_EQ(Hex(r.port.frames[0].data(), 9), written);
  }
}

struct ThresholdCase {
  float start;
  bool up;
  const char* wire;  // the written value, IEEE 754 single, high byte first
};

const ThresholdCase kThreshold[] = {
    {26.0F, true, "41 D0 00 00"},   // at the top: unchanged, still written
    {27.0F, true, "41 D8 00 00"},   // above it, as a device may report
    {20.0F, false, "41 A0 00 00"},  // at the bottom
    {19.0F, false, "41 98 00 00"}, {0.0F, true, "3D CC CC CD"},   // no reply yet: 0.1
    {0.0F, false, "00 00 00 00"},  {20.0F, true, "41 A0 CC CD"},  // 20.1
    {25.0F, true, "41 C8 CC CD"},                                 // 25.1
};

TEST(ThresholdWrite, StepsWithinTwentyToTwentySixAndAlwaysWrites) {
  for (const ThresholdCase& c : kThreshold) {
    SCOPED_TRACE(std::to_string(c.start) + (c.up ? " up" : " down"));
    Rig r;
    r.Opened();
    r.Choose("7");
    r.device.Change([&](DeviceState& s) { s.LowBatteryThreshold = c.start; });
    r.engine.UpDown2Click(c.up);
    ASSERT_EQ(r.port.frames.size(), 1U);
    EXPECT_EQ(Hex(r.port.frames[0].data() + 7, 4), c.wire);
    EXPECT_EQ(Hex(r.port.frames[0].data(), 7), "07 10 00 0D 00 02 04");
  }
}

std::string Text(float v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.6f", static_cast<double>(v));
  return b;
}

TEST(ThresholdWrite, SixtyClickSequences) {
  Rig r;
  r.Opened();
  r.Choose("7");
  auto clicks = [&](bool up, int n) {
    for (int i = 0; i < n; ++i) {
      r.engine.UpDown2Click(up);
    }
    return r.device.Copy().LowBatteryThreshold;
  };
  r.device.Change([](DeviceState& s) { s.LowBatteryThreshold = 20.0F; });
  EXPECT_EQ(Text(clicks(true, 60)), "26.000023");
  EXPECT_EQ(Hex(r.port.frames.back().data() + 7, 4), "41 D0 00 0C");
  EXPECT_EQ(Text(clicks(true, 1)), "26.000023");
  EXPECT_EQ(clicks(false, 60), 20.0F);
  r.device.Change([](DeviceState& s) { s.LowBatteryThreshold = 26.0F; });
  EXPECT_EQ(Text(clicks(false, 60)), "19.999977");
  EXPECT_EQ(Hex(r.port.frames.back().data() + 7, 4), "41 9F FF F4");
  EXPECT_EQ(Text(clicks(false, 1)), "19.999977");
  EXPECT_EQ(r.port.frames.size(), 182U);
}

struct OptionCase {
  const char* name;
  void (MonitorEngine::*handler)(int);
  std::uint8_t DeviceState::*field;
  int reg;
  int index;
  int value;
};

const OptionCase kOptions[] = {
    {"policy: always connected", &MonitorEngine::RadioGroup1Click, &DeviceState::BatteryPolicy, 10,
     1, 1},
    {"policy: disconnect", &MonitorEngine::RadioGroup1Click, &DeviceState::BatteryPolicy, 10, 0, 0},
    {"backlight: always on", &MonitorEngine::RadioGroup2Click, &DeviceState::BacklightMode, 11, 1,
     1},
    {"buzzer: on", &MonitorEngine::RadioGroup3Click, &DeviceState::BuzzerMode, 12, 1, 1},
    {"index stored as its low 8 bits", &MonitorEngine::RadioGroup3Click, &DeviceState::BuzzerMode,
     12, 257, 1},
    {"no choice (-1)", &MonitorEngine::RadioGroup2Click, &DeviceState::BacklightMode, 11, -1, 255},
};

TEST(OptionWrite, StoresTheChoiceAndWritesItsRegister) {
  for (const OptionCase& c : kOptions) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Opened();
    r.Choose("3");
    r.device.Change([&](DeviceState& s) { s.*c.field = 77; });
    (r.engine.*c.handler)(c.index);
    EXPECT_EQ(r.device.Copy().*c.field, c.value);
    ASSERT_EQ(r.port.frames.size(), 1U);
    char written[32];
    std::snprintf(written, sizeof written, "03 10 00 %02X 00 01 02 00 %02X", c.reg, c.value);
    EXPECT_EQ(Hex(r.port.frames[0].data(), 9), written);
  }
}

// No setting write goes to address 0, the broadcast address every device obeys: it is handled as
// a refused send. The field still changes, the poll stays stopped.
TEST(SettingWrites, NeverSentToTheBroadcastAddress) {
  struct Case {
    const char* name;
    std::function<void(MonitorEngine&)> click;
    std::function<bool(const DeviceState&)> changed;
    Log expected;
  };
  const Case cases[] = {
      {"capacity",
       [](MonitorEngine& e) { e.UpDown1Click(true); },
       [](const DeviceState& s) { return s.CapacityAh == 11; },
       {"timer off"}},
      {"threshold",
       [](MonitorEngine& e) { e.UpDown2Click(false); },
       [](const DeviceState& s) { return s.LowBatteryThreshold < 24.0F; },
       {"timer off"}},
      {"policy",
       [](MonitorEngine& e) { e.RadioGroup1Click(1); },
       [](const DeviceState& s) { return s.BatteryPolicy == 1; },
       {"timer off", "pause 200"}},
      {"backlight",
       [](MonitorEngine& e) { e.RadioGroup2Click(1); },
       [](const DeviceState& s) { return s.BacklightMode == 1; },
       {"timer off", "pause 200"}},
      {"buzzer",
       [](MonitorEngine& e) { e.RadioGroup3Click(1); },
       [](const DeviceState& s) { return s.BuzzerMode == 1; },
       {"timer off", "pause 200"}},
  };
  for (const char* choice : {static_cast<const char*>(nullptr), "0", "256"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " after choice " + (choice ? choice : "(none)"));
      Rig r;
      r.Opened();
      if (choice != nullptr) {
        r.Choose(choice);
      }
      r.device.Change([](DeviceState& s) {
        s.CapacityAh = 10;
        s.LowBatteryThreshold = 24.0F;
      });
      r.Quiet();
      c.click(r.engine);
      // The port is never asked: no frame, no send, no refusal.
      EXPECT_EQ(r.log, c.expected);
      EXPECT_FALSE(r.timer.enabled);
      EXPECT_TRUE(c.changed(r.device.Copy()));
    }
  }
}

TEST(SettingWrites, NoPortOpenChangesTheFieldAndKeepsThePollStopped) {
  Rig r;
  r.Choose("5");
  r.device.Change([](DeviceState& s) { s.CapacityAh = 4; });
  r.engine.UpDown1Click(true);
  EXPECT_EQ(r.device.Copy().CapacityAh, 5);
  EXPECT_FALSE(r.timer.enabled);
  EXPECT_EQ(r.log, (Log{"timer on", "timer off", "refused 05 10 00 09 00 01 02 00 05"}));
  // Choosing the device again restarts the poll.
  r.Choose("5");
  EXPECT_TRUE(r.timer.enabled);
}

// ---------------------------------------------------------------------------------------------
// The bus scan.

TEST(BusScan, RefusedAtAddressHundredThenCarriedToTheTop) {
  Rig r;
  r.port.refuseSend = 100;
  r.engine.Button1Click();
  EXPECT_EQ(r.bar.position, 99);
  EXPECT_FALSE(r.flags.Scanning);
  EXPECT_EQ(r.log.back(), "refused 64 07");
  EXPECT_TRUE(r.port.IsOpen());
  EXPECT_TRUE(r.receiver.started);

  r.Quiet();
  r.port.refuseSend = 0;
  r.bar.steps = 0;
  r.engine.Button1Click();
  EXPECT_EQ(r.log, Join({{"list emptied", "timer off", "pause 100"},
                         ScanLog(1, 247),
                         LateWait(),
                         {"position 0"}}));
  EXPECT_EQ(r.bar.stepsToMax, 148);
  EXPECT_EQ(r.bar.steps, 247);
  EXPECT_EQ(r.bar.position, 0);
  EXPECT_EQ(r.log.size(), 3U + 2 * 247 + 2);  // no second "receiver started"
}

TEST(BusScan, ScanningIsSetForEveryRequest) {
  Rig r;
  int seenScanning = 0;
  r.port.whileSending = [&](const std::vector<std::uint8_t>&) {
    seenScanning += r.flags.Scanning ? 1 : 0;
  };
  r.engine.Button1Click();
  EXPECT_EQ(seenScanning, 247);
  EXPECT_FALSE(r.flags.Scanning);
  r.Quiet();
  r.engine.Button1Click();
  EXPECT_EQ(seenScanning, 2 * 247);
}

TEST(BusScan, RescanEmptiesTheListAndStopsThePollBeforeTheFirstRequest) {
  Rig r;
  r.engine.Button1Click();
  r.Choose("5");
  r.engine.Timer1Timer();
  r.Quiet();
  r.engine.Button1Click();
  ASSERT_GE(r.log.size(), 4U);
  EXPECT_EQ((Log{r.log.begin(), r.log.begin() + 4}),
            (Log{"list emptied", "timer off", "pause 100", "send 01 07"}));
  EXPECT_FALSE(r.timer.enabled);
  EXPECT_EQ(r.engine.SlaveAddress(), 5);  // kept for the next choice
}

// A poll reply that comes in during the rescan's 100 ms pause is a poll reply, not a device.
TEST(BusScan, RescanPausesBeforeScanningIsSet) {
  Rig r;
  r.engine.Button1Click();
  r.Choose("5");
  r.engine.Timer1Timer();
  bool scanningInPause = true;
  r.clock.whilePausing = [&](int ms) {
    if (ms == 100) {
      scanningInPause = r.flags.Scanning;
      r.outcomes.StatusReply(0x01);  // the late reply to the status query
    }
  };
  r.engine.Button1Click();
  EXPECT_FALSE(scanningInPause);
  EXPECT_TRUE(r.window.entries.empty());
  EXPECT_EQ(r.window.captions, std::vector<std::string>{""});
}

TEST(BusScan, PortThatCannotOpenIsTriedAgainWithTheSettingsOfThatMoment) {
  Rig r;
  r.port.openSucceeds = false;
  r.engine.Button1Click();
  EXPECT_EQ(r.log, (Log{"list emptied", "open 3 2", "message Неудача"}));
  EXPECT_FALSE(r.flags.Scanning);
  EXPECT_FALSE(r.flags.PortOpen);
  EXPECT_FALSE(r.receiver.started);

  r.Quiet();
  r.settings = PortSettings{19, 3};
  r.port.openSucceeds = true;
  r.engine.Button1Click();
  EXPECT_EQ((Log{r.log.begin(), r.log.begin() + 4}),
            (Log{"list emptied", "open 19 3", "receiver started", "send 01 07"}));
  EXPECT_TRUE(r.flags.PortOpen);
}

// A port another program holds: the window is told so before "Неудача", to name the holder.
TEST(BusScan, PortHeldByAnotherProgramIsSaidSo) {
  Rig r;
  r.port.openSucceeds = false;
  r.port.openFailure = OpenResult::kInUse;
  r.engine.Button1Click();
  EXPECT_EQ(r.log, (Log{"list emptied", "open 3 2", "in use 3", "message Неудача"}));
}

TEST(BusScan, ReceiverThatCannotStartEndsTheScanAndIsTriedAgain) {
  Rig r;
  r.receiver.failStart = true;
  EXPECT_THROW(r.engine.Button1Click(), std::runtime_error);
  EXPECT_FALSE(r.flags.Scanning);
  EXPECT_TRUE(r.flags.PortOpen);
  EXPECT_EQ(r.log, (Log{"list emptied", "open 3 2"}));

  r.Quiet();
  r.receiver.failStart = false;
  r.engine.Button1Click();
  EXPECT_EQ((Log{r.log.begin(), r.log.begin() + 5}),
            (Log{"list emptied", "timer off", "pause 100", "receiver started", "send 01 07"}));
  EXPECT_EQ(r.log.back(), "position 0");
}

TEST(BusScan, ScanAnswersChangeNeitherFlagsNorCaption) {
  Rig r;
  r.flags.Online = true;
  r.port.whileSending = [&](const std::vector<std::uint8_t>& frame) {
    if (frame[0] == 5 || frame[0] == 247) {
      r.outcomes.ScanAnswer(frame[0] == 5 ? 12 : 247);  // a device may answer with another address
    }
  };
  r.engine.Button1Click();
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"12", "247"}));
  EXPECT_TRUE(r.window.captions.empty());
  EXPECT_TRUE(r.flags.Online);
  EXPECT_TRUE(r.flags.StatusDue);
  EXPECT_FALSE(r.flags.RegistersDue);
  EXPECT_FALSE(r.flags.Answered);
}

// The answers of a scan as the receiver reports them, whatever the timing: late ones after the
// next request has gone out (or in the wait after the last), spoiled ones, repeated ones. After
// the first round's wait the scan asks again, in order, each address whose answer came late or
// only spoiled; the bar stays at its top meanwhile; every answering address is listed once.
struct ScanCase {
  const char* name;
  // Runs after the request to `asked` has gone out; `round` is 1 or 2.
  std::function<void(Rig&, int asked, int round)> answers;
  // Runs in the wait after the first round (true) or the second.
  std::function<void(Rig&, bool firstWait)> inWait;
  std::vector<int> askedAgain;
  std::vector<std::string> listed;
};

const ScanCase kScanCases[] = {
    {"all answer cleanly: nothing more is asked",
     [](Rig& r, int asked, int) {
       if (asked == 5 || asked == 247) {
         r.outcomes.ScanAnswer(static_cast<std::uint8_t>(asked));
       }
     },
     {},
     {},
     {"5", "247"}},
    {"answer to the last request in the wait after it: listed, nothing more asked",
     [](Rig& r, int asked, int) {
       if (asked == 5) {
         r.outcomes.ScanAnswer(5);
       }
     },
     [](Rig& r, bool) { r.outcomes.ScanAnswer(247); },
     {},
     {"5", "247"}},
    {"answer that comes after the next request: listed at once, asked again",
     [](Rig& r, int asked, int) {
       if (asked == 6) {
         r.outcomes.ScanAnswer(5);
       }
     },
     {},
     {5},
     {"5"}},
    {"spoiled answer: asked again and listed",
     [](Rig& r, int asked, int round) {
       if (asked == 9) {
         if (round == 1) {
           r.outcomes.ScanSpoiled(9);
         } else {
           r.outcomes.ScanAnswer(9);
         }
       }
     },
     {},
     {9},
     {"9"}},
    {"spoiled, then clean in the same round: nothing more is asked",
     [](Rig& r, int asked, int) {
       if (asked == 9) {
         r.outcomes.ScanSpoiled(9);
         r.outcomes.ScanAnswer(9);
       }
     },
     {},
     {},
     {"9"}},
    {"spoiled twice: asked again once, never listed",
     [](Rig& r, int asked, int) {
       if (asked == 30 || asked == 200) {
         r.outcomes.ScanSpoiled(static_cast<std::uint8_t>(asked));
       }
     },
     {},
     {30, 200},
     {}},
    {"an answer repeated in both rounds is listed once",
     [](Rig& r, int asked, int) {
       if (asked == 12 || asked == 13) {
         r.outcomes.ScanAnswer(12);
       }
     },
     {},
     {12},
     {"12"}},
};

TEST(BusScan, LateAndSpoiledAnswersAreAskedAgainAndListedOnce) {
  const std::string wait = "pause " + std::to_string(LateAnswerWaitMs(14400));
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(c.name);
    Rig r;
    int round = 1;
    r.port.whileSending = [&](const std::vector<std::uint8_t>& frame) {
      EXPECT_TRUE(r.flags.Scanning);
      if (c.answers) {
        c.answers(r, frame[0], round);
      }
    };
    int waits = 0;
    r.clock.whilePausing = [&](int ms) {
      if (ms == LateAnswerWaitMs(14400)) {
        ++waits;
        EXPECT_EQ(r.bar.position, 247);
        if (c.inWait) {
          c.inWait(r, round == 1);
        }
        round = 2;
      }
    };
    r.engine.Button1Click();

    Log second;
    for (const int a : c.askedAgain) {
      const Log one = ScanLog(a, a);
      second.insert(second.end(), one.begin(), one.end());
    }
    if (!second.empty()) {
      second.push_back(wait);
    }
    EXPECT_EQ(r.log, Join({{"list emptied", "open 3 2", "receiver started"},
                           ScanLog(1, 247),
                           {wait},
                           second,
                           {"position 0"}}));
    EXPECT_EQ(waits, c.askedAgain.empty() ? 1 : 2);
    EXPECT_EQ(r.window.entries, c.listed);
    EXPECT_EQ(r.bar.steps, 247);
    EXPECT_EQ(r.bar.position, 0);
    EXPECT_FALSE(r.flags.Scanning);
  }
}

// A new scan starts from a clean ledger: what the last one listed is listed again.
TEST(BusScan, EachScanListsItsOwnAnswers) {
  Rig r;
  r.port.whileSending = [&](const std::vector<std::uint8_t>& frame) {
    if (frame[0] == 3) {
      r.outcomes.ScanAnswer(3);
    }
  };
  r.engine.Button1Click();
  r.engine.Button1Click();
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"3", "3"}));
  EXPECT_EQ(r.port.sends, 2 * 247);
}

// A refused request in the second round ends the scan like one in the first.
TEST(BusScan, RefusedRequestAskedAgainEndsTheScan) {
  Rig r;
  r.flags.Online = true;
  r.port.whileSending = [&](const std::vector<std::uint8_t>& frame) {
    if (frame[0] == 40 && r.port.sends == 40) {
      r.outcomes.ScanSpoiled(40);
    }
  };
  r.port.refuseSend = 248;
  r.engine.Button1Click();
  EXPECT_EQ(r.log.back(), "refused 28 07");
  EXPECT_FALSE(r.flags.Online);
  EXPECT_FALSE(r.flags.Scanning);
  EXPECT_EQ(r.bar.position, 247);
}

// The wait for late answers: the answer's time on the line and the silence after it at the rate,
// the adapter's 16 ms and 100 ms more.
TEST(BusScan, LateAnswerWaitFollowsTheRate) {
  for (const auto& [baud, ms] :
       {std::pair{4800, 136}, {9600, 126}, {14400, 123}, {19200, 121}, {0, 136}, {-1, 136}}) {
    EXPECT_EQ(LateAnswerWaitMs(baud), ms) << baud;
  }
}

// ---------------------------------------------------------------------------------------------
// What the receiver's outcomes do.

TEST(ReceiverOutcomes, StatusReplyMakesTheRegisterReadDueAndSetsTheCaption) {
  for (const auto& [status, caption] : {std::pair<int, const char*>{0x01, ""},
                                        {0xFF, ""},
                                        {0x00, "Нагрузка отключена"},
                                        {0xFE, "Нагрузка отключена"}}) {
    SCOPED_TRACE(status);
    Rig r;
    r.outcomes.StatusReply(static_cast<std::uint8_t>(status));
    EXPECT_FALSE(r.flags.StatusDue);
    EXPECT_TRUE(r.flags.RegistersDue);
    EXPECT_TRUE(r.flags.Online);
    EXPECT_TRUE(r.flags.Answered);
    EXPECT_EQ(r.window.captions, std::vector<std::string>{caption});
    EXPECT_EQ(r.device.Copy(), DeviceState{});
  }
}

TEST(ReceiverOutcomes, RegisterReplyReplacesTheStateWhole) {
  Rig r;
  r.flags.StatusDue = false;
  r.flags.RegistersDue = true;
  r.device.Change([](DeviceState& s) { s.CapacityAh = 4; });
  DeviceState reported;
  reported.BatteryVoltage = 13.2F;
  reported.CapacityAh = 12;
  reported.LowBatteryThreshold = 21.5F;
  reported.StatusBits = 0x45;
  r.outcomes.RegisterReply(reported);
  EXPECT_EQ(r.device.Copy(), reported);
  EXPECT_TRUE(r.flags.StatusDue);
  EXPECT_FALSE(r.flags.RegistersDue);
  EXPECT_TRUE(r.flags.Online);
  EXPECT_TRUE(r.window.captions.empty());
}

TEST(ReceiverOutcomes, ScanAnswerListsTheAddressInDecimal) {
  Rig r;
  for (std::uint8_t a : {0, 7, 12, 100, 247, 255}) {
    r.outcomes.ScanAnswer(a);
  }
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"0", "7", "12", "100", "247", "255"}));
  r.flags.Scanning = true;
  EXPECT_TRUE(r.outcomes.Scanning());
}

// ---------------------------------------------------------------------------------------------

TEST(FormClose, StopsAStartedReceiverBeforeClosingThePort) {
  Rig r;
  r.engine.FormClose();
  EXPECT_EQ(r.log, Log{"close"});
  r.Quiet();
  r.engine.Button1Click();
  r.Quiet();
  r.engine.FormClose();
  EXPECT_EQ(r.log, (Log{"receiver stopped", "close"}));
  // A tick that still comes (the window is going) opens nothing again.
  r.Quiet();
  r.clock.elapsed += 5000;
  r.engine.Timer1Timer();
  EXPECT_EQ(r.log, Log{});
}

}  // namespace
}  // namespace zornik::test
