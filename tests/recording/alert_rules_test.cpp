// The alert rules as tables: each case is a script of the device's news (named by the journal's
// events they would give) and ticks at steady times, and what the rules must ask of the program
// (notices, command runs, journal records), in order, with the tray's state at the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "recording/AlertRules.h"
#include "recording/CommandQueue.h"
#include "tests/recording/FakeJournalClock.h"

namespace zornik::test {
namespace {

class Effects : public AlertEffects, public CommandRunner, public EventSink {
 public:
  explicit Effects(FakeJournalClock& clock) : clock_(clock) {}
  std::vector<std::string> log;
  std::vector<Notice> notices;
  std::vector<CommandRun> runs;
  std::vector<EventRecord> journal;
  void Notify(const Notice& n) override {
    notices.push_back(n);
    log.push_back(std::to_string(clock_.now) +
                  (n.Close     ? " close "
                   : n.Cleared ? " cleared "
                               : " notice ") +
                  n.Key);
  }
  void StartCommand(const CommandRun& run) override {
    runs.push_back(run);
    log.push_back(std::to_string(clock_.now) + " run " + run.Event);
  }
  void Record(const EventRecord& r) override {
    journal.push_back(r);
    log.push_back(std::to_string(clock_.now) + " journal " + r.Event);
  }
  void StateChanged() override {}
  std::string Log() const {
    std::string all;
    for (const std::string& line : log) {
      all += (all.empty() ? "" : "; ") + line;
    }
    return all;
  }

 private:
  FakeJournalClock& clock_;
};

// The rules with their command queue, and what they ask of the program.
struct Alerts {
  explicit Alerts(FakeJournalClock& clock)
      : effects(clock),
        commands(clock, effects, effects, effects),
        rules(clock, effects, commands, effects) {}
  Effects effects;
  CommandQueue commands;
  AlertRules rules;
};

DeviceState WithBits(unsigned bits, float charge = 60.0F) {
  DeviceState s;
  s.BatteryVoltage = 24.75F;
  s.ChargePercent = charge;
  s.StatusBits = static_cast<std::uint8_t>(bits);
  return s;
}

// The news a script's step names: a register reply with the step's bits for STATE and the lamps'
// events, a status reply for the load's, the link watch's turns, the choice of COM3, address 7.
News NewsOf(const std::string& name, unsigned bits, float charge) {
  if (name == "DEVICE_CHOSEN") {
    return News::Chosen(7, 2, 9600);
  }
  if (name == "OTHER_CHOSEN") {
    return News::Chosen(8, 2, 9600);
  }
  if (name == "LOAD_DISCONNECTED" || name == "LOAD_CONNECTED") {
    return News::Status(name == "LOAD_CONNECTED" ? 0x01 : 0x00);
  }
  if (name == "LINK_LOST") {
    return News::Of(NewsKind::kLinkLost);
  }
  if (name == "LINK_BACK") {
    return News::Of(NewsKind::kLinkBack);
  }
  if (name == "SCAN") {
    return News::Of(NewsKind::kScanStarted);
  }
  if (name == "SETTING") {
    return News::Written(SettingKind::kBuzzer, 0, 1, true);
  }
  return News::Registers(WithBits(bits, charge));
}

// Steps separated by ';': "T NAME [XX] [%C]" (the news NAME names, come at T, with status bits XX
// in hex, 09 when left out: mains and a sensor, and the charge C, 60 when left out; "NAME@A": come
// A ms before T and heard at T; START and STOP the program's; OTHER_CHOSEN address 8; SCAN),
// "T tick", "T test" (the trial run), "T cancel" (the shutdown's), and the runner's answers by
// queue "T started Q", "T exited Q CODE", "T stopped Q", "T abandoned Q", "T failed Q". A script
// begins with the start, the choice and a reply with 09 (mains, sensor: all good) at 0.
void Play(Alerts& a, FakeJournalClock& clock, const std::string& script) {
  AlertRules& rules = a.rules;
  const auto hear = [&](const std::string& name, unsigned bits, std::int64_t age,
                        float charge = 60.0F) {
    if (name == "START") {
      rules.Start();
      return;
    }
    if (name == "STOP") {
      rules.Stop();
      return;
    }
    News n = NewsOf(name, bits, charge);
    n.SteadyMs = clock.now - age;
    n.UtcMs = clock.UtcMs() - age;
    n.Port = 2;
    n.Address = name == "OTHER_CHOSEN" ? 8 : 7;
    rules.Heard(n);
  };
  clock.now = 0;
  hear("START", 0x09, 0);
  hear("DEVICE_CHOSEN", 0x09, 0);
  hear("STATE", 0x09, 0);
  std::stringstream steps(script);
  std::string step;
  while (std::getline(steps, step, ';')) {
    std::stringstream in(step);
    std::string what;
    in >> clock.now >> what;
    if (what == "tick") {
      rules.Tick();
    } else if (what == "cancel") {
      rules.CancelShutdown();
    } else if (what == "test") {
      rules.TestCommand("/usr/local/bin/ups-note", {"--test"});
    } else if (what == "started") {
      std::string e;
      in >> e;
      a.commands.Started(e, 1234);
    } else if (what == "exited") {
      std::string e;
      int code = 0;
      in >> e >> code;
      a.commands.Exited(e, code);
    } else if (what == "stopped") {
      std::string e;
      in >> e;
      a.commands.Stopped(e, 30000, StopSignal::kTerm);
    } else if (what == "abandoned") {
      std::string e;
      in >> e;
      a.commands.Abandoned(e, 42'000);
    } else if (what == "failed") {
      std::string e;
      in >> e;
      a.commands.Failed(e, "нет такого файла");
    } else {
      // "NAME@AGE": news that came AGE ms before it is heard.
      std::int64_t age = 0;
      if (const auto mark = what.find('@'); mark != std::string::npos) {
        age = std::stoll(what.substr(mark + 1));
        what.resize(mark);
      }
      unsigned bits = 0x09;
      in >> std::hex >> bits;
      // "%CC": the charge, 60 % when left out.
      std::string charge;
      in >> std::dec >> charge;
      hear(what, bits, age, charge.empty() ? 60.0F : std::stof(charge.substr(1)));
    }
  }
}

struct NoticeCase {
  const char* name;
  const char* script;
  const char* expected;
};

// Default settings: 5 s for MAINS_LOST and ON_BATTERY, 10 s for LINK_LOST, none for the rest.
const NoticeCase kNoticeCases[] = {
    {"an outage raises mains and battery after 5 s, clearing at once",
     "1000 MAINS_LOST 48; 1000 ON_BATTERY 48; 5999 tick; 6000 tick; 9000 MAINS_BACK 09; "
     "9000 OFF_BATTERY 09",
     "6000 notice MAINS_LOST; 6000 notice ON_BATTERY; 9000 cleared MAINS_LOST; "
     "9000 cleared ON_BATTERY"},
    {"a flicker shorter than the delay raises and clears nothing",
     "1000 MAINS_LOST 48; 1000 ON_BATTERY 48; 5999 tick; 5999 MAINS_BACK 09; "
     "5999 OFF_BATTERY 09; 20000 tick",
     ""},
    {"a flicker then a real outage: the delay starts anew",
     "1000 MAINS_LOST 08; 3000 MAINS_BACK 09; 4000 MAINS_LOST 08; 6500 tick; 8999 tick; "
     "9000 tick",
     "9000 notice MAINS_LOST"},
    {"no delay: overload and battery low on battery at once",
     "100 OVERLOAD 19; 200 BATTERY_LOW 78; 300 OVERLOAD_CLEARED 68",
     "100 notice OVERLOAD; 200 notice BATTERY_LOW; 300 cleared OVERLOAD"},
    {"battery low on mains (discharged, charging) is no alarm; on battery it is",
     "100 BATTERY_LOW 2d; 5000 tick; 6000 ON_BATTERY 68; 6000 tick", "6000 notice BATTERY_LOW"},
    {"battery missing and the load, both ways",
     "100 BATTERY_MISSING 0b; 200 LOAD_DISCONNECTED 0b; 300 BATTERY_FITTED 09; "
     "400 LOAD_CONNECTED 09",
     "100 notice BATTERY_MISSING; 200 notice LOAD_DISCONNECTED; 300 cleared BATTERY_MISSING; "
     "400 cleared LOAD_DISCONNECTED"},
    {"a link lost for less than 10 s raises nothing; longer raises once",
     "2000 LINK_LOST; 11999 tick; 11999 LINK_BACK; 12000 STATE 09; 13000 LINK_LOST; "
     "22999 tick; 23000 tick; 24000 tick; 30000 LINK_BACK",
     "23000 notice LINK_LOST; 30000 cleared LINK_LOST"},
    {"a repeated event (a flapping bit's count) raises once",
     "0 OVERLOAD 19; 60000 OVERLOAD 19; 61000 OVERLOAD_CLEARED 09; 62000 OVERLOAD_CLEARED 09",
     "0 notice OVERLOAD; 61000 cleared OVERLOAD"},
    {"STATE after a start shows an outage already on: raised after its delay",
     "0 START; 100 DEVICE_CHOSEN; 200 STATE 48; 5199 tick; 5200 tick",
     "5200 notice MAINS_LOST; 5200 notice ON_BATTERY"},
    {"another device chosen: the old alarms' notices close, no clearing notice",
     "0 OVERLOAD 19; 1000 OTHER_CHOSEN; 1100 STATE 09; 2000 MAINS_LOST 08; 3000 tick",
     "0 notice OVERLOAD; 1000 close OVERLOAD"},
    {"the same device chosen again keeps its alarms: no second notice, the clearing comes",
     "1000 ON_BATTERY 48; 6000 tick; 20000 DEVICE_CHOSEN; 20500 STATE 48; 25500 tick; "
     "30000 OFF_BATTERY 09",
     "6000 notice MAINS_LOST; 6000 notice ON_BATTERY; 30000 cleared MAINS_LOST; "
     "30000 cleared ON_BATTERY"},
    {"the program stops within a delay: nothing is raised later",
     "1000 MAINS_LOST 08; 2000 STOP; 9000 tick", ""},
    {"news heard late waits only the rest of its delay",
     "2000 MAINS_LOST@800 08; 5199 tick; 6200 tick", "6200 notice MAINS_LOST"},
    {"news heard after its delay raises at once", "9000 ON_BATTERY@7000 48; 13999 tick",
     "9000 notice MAINS_LOST; 9000 notice ON_BATTERY"},
    {"records that are no alarm change nothing",
     "100 CHARGE_STARTED 0d; 200 SETTING; 300 SENSOR_LOST 01; 400 tick", ""},
};

TEST(AlertRules, NoticesWaitTheirDelayAndClearOnlyWhatWasRaised) {
  for (const NoticeCase& c : kNoticeCases) {
    SCOPED_TRACE(c.name);
    FakeJournalClock clock;
    Alerts a(clock);
    Play(a, clock, c.script);
    EXPECT_EQ(a.effects.Log(), c.expected);
  }
}

TEST(AlertRules, NoticeSettings) {
  FakeJournalClock clock;
  Alerts a(clock);
  Effects& effects = a.effects;
  AlertRules& rules = a.rules;
  AlertSettings s;
  s.Notice[static_cast<std::size_t>(Alarm::kOnBattery)] = false;
  s.DelayMs[static_cast<std::size_t>(Alarm::kMainsLost)] = 0;
  s.DelayMs[static_cast<std::size_t>(Alarm::kOverload)] = 2000;
  rules.SetSettings(s);
  Play(a, clock,
       "1000 MAINS_LOST 48; 1000 ON_BATTERY 48; 2000 OVERLOAD 58; 3999 tick; 4000 tick; "
       "7000 tick; 8000 MAINS_BACK 19; 8000 OFF_BATTERY 19");
  EXPECT_EQ(effects.Log(), "1000 notice MAINS_LOST; 4000 notice OVERLOAD; 8000 cleared MAINS_LOST");
}

TEST(AlertRules, NoticeTextNamesTheDeviceAndReadings) {
  FakeJournalClock clock;
  Alerts a(clock);
  Effects& effects = a.effects;
  Play(a, clock, "100 OVERLOAD 19; 200 OVERLOAD_CLEARED 09");
  ASSERT_EQ(effects.notices.size(), 2U);
  EXPECT_EQ(effects.notices[0].Title, "Перегрузка");
  EXPECT_EQ(effects.notices[0].Text, "COM3, адрес 7; АКБ 24.75 В, заряд 60 %");
  EXPECT_EQ(effects.notices[1].Title, "Перегрузка снята");
}

struct StateCase {
  const char* name;
  const char* script;
  TrayState state;
  const char* words;
};

const StateCase kStateCases[] = {
    {"link and mains good", "", TrayState::kGood, "сеть и связь в норме"},
    {"no device chosen", "0 START", TrayState::kNoLink, "не наблюдается"},
    {"chosen, no answer yet", "0 START; 0 DEVICE_CHOSEN", TrayState::kNoLink,
     "ожидание ответа устройства"},
    {"a scan with nothing chosen after it: nothing watched, not a stale green", "100 SCAN",
     TrayState::kNoLink, "не наблюдается"},
    {"the same device chosen after the scan: watched again as it stood",
     "100 ON_BATTERY 48; 200 SCAN; 300 DEVICE_CHOSEN", TrayState::kOnBattery, "работа от АКБ"},
    {"on battery shows at once, before the notice's delay", "100 MAINS_LOST 48; 100 ON_BATTERY 48",
     TrayState::kOnBattery, "работа от АКБ"},
    {"no mains, not on battery", "100 MAINS_LOST 08", TrayState::kOnBattery, "нет сети"},
    {"an alarm outranks the battery", "100 ON_BATTERY 68; 200 BATTERY_LOW 68", TrayState::kAlarm,
     "АКБ разряжена, работа от АКБ"},
    {"overload", "100 OVERLOAD 19", TrayState::kAlarm, "перегрузка"},
    {"battery missing", "100 BATTERY_MISSING 0b", TrayState::kAlarm, "АКБ отсутствует"},
    {"load disconnected", "100 LOAD_DISCONNECTED", TrayState::kAlarm, "нагрузка отключена"},
    {"the link lost outranks all", "100 OVERLOAD 19; 200 LINK_LOST", TrayState::kNoLink,
     "нет связи с устройством"},
    {"the link back: the standing alarm shows again",
     "100 OVERLOAD 19; 200 LINK_LOST; 300 LINK_BACK", TrayState::kAlarm, "перегрузка"},
    {"after an alarm cleared", "100 OVERLOAD 19; 200 OVERLOAD_CLEARED", TrayState::kGood,
     "сеть и связь в норме"},
};

TEST(AlertRules, TrayStateAndWords) {
  for (const StateCase& c : kStateCases) {
    SCOPED_TRACE(c.name);
    FakeJournalClock clock;
    Alerts a(clock);
    Play(a, clock, c.script);
    EXPECT_EQ(a.rules.State(), c.state);
    EXPECT_EQ(a.rules.StateWords(), c.words);
  }
}

struct CommandCase {
  const char* name;
  const char* events;  // the events the command is chosen for, space separated
  std::int64_t delayMs;
  const char* script;
  const char* expected;  // notices left out
};

const CommandCase kCommandCases[] = {
    {"a chosen event runs it after its delay; the runner's answers are journaled",
     "ON_BATTERY OFF_BATTERY", 2000,
     "1000 ON_BATTERY 48; 2999 tick; 3000 tick; 3000 started ON_BATTERY; "
     "3500 exited ON_BATTERY 0",
     "3000 run ON_BATTERY; 3000 journal COMMAND_STARTED; 3500 journal COMMAND_EXITED"},
    {"an event that turns back within the command's delay runs nothing, nor its clearing",
     "ON_BATTERY", 2000, "1000 ON_BATTERY 48; 2000 OFF_BATTERY 09; 9000 tick", ""},
    {"a clearing event chosen too: the flicker runs only the clearing after its delay",
     "ON_BATTERY OFF_BATTERY", 2000, "1000 ON_BATTERY 48; 2000 OFF_BATTERY 09; 4000 tick",
     "4000 run OFF_BATTERY"},
    {"no delay: at once; events not chosen run nothing", "OVERLOAD", 0,
     "100 MAINS_LOST 08; 200 OVERLOAD 18; 300 BATTERY_LOW 38", "200 run OVERLOAD"},
    {"one per kind: a second waits, the journal says so, it runs when the first ends", "OVERLOAD",
     0,
     "100 OVERLOAD 19; 100 started OVERLOAD; 200 OVERLOAD_CLEARED 09; 300 OVERLOAD 19; "
     "400 stopped OVERLOAD; 400 started OVERLOAD; 500 exited OVERLOAD 3",
     "100 run OVERLOAD; 100 journal COMMAND_STARTED; 300 journal COMMAND_WAITING; "
     "400 journal COMMAND_STOPPED; 400 notice COMMAND OVERLOAD; 400 run OVERLOAD; "
     "400 journal COMMAND_STARTED; 500 journal COMMAND_EXITED; 500 notice COMMAND OVERLOAD"},
    {"a waiting run is dropped when its alarm turns back", "OVERLOAD", 0,
     "100 OVERLOAD 19; 200 OVERLOAD_CLEARED 09; 300 OVERLOAD 19; 400 OVERLOAD_CLEARED 09; "
     "500 OVERLOAD 19; 600 exited OVERLOAD 0; 700 exited OVERLOAD 0",
     "100 run OVERLOAD; 300 journal COMMAND_WAITING; 400 journal COMMAND_DROPPED; "
     "500 journal COMMAND_WAITING; 600 journal COMMAND_EXITED; 600 run OVERLOAD; "
     "700 journal COMMAND_EXITED"},
    {"on, off, on, off while the first run goes: only the last turn's run follows it",
     "ON_BATTERY OFF_BATTERY", 0,
     "100 ON_BATTERY 48; 200 OFF_BATTERY 09; 300 ON_BATTERY 48; 400 OFF_BATTERY 09; "
     "900 exited ON_BATTERY 0",
     "100 run ON_BATTERY; 200 journal COMMAND_WAITING; 300 journal COMMAND_DROPPED; "
     "300 journal COMMAND_WAITING; 400 journal COMMAND_DROPPED; 400 journal COMMAND_WAITING; "
     "900 journal COMMAND_EXITED; 900 run OFF_BATTERY"},
    {"other kinds do not wait for each other", "OVERLOAD BATTERY_LOW", 0,
     "100 OVERLOAD 19; 200 BATTERY_LOW 78", "100 run OVERLOAD; 200 run BATTERY_LOW"},
    {"a command that cannot start is journaled and frees its kind", "OVERLOAD", 0,
     "100 OVERLOAD 19; 100 failed OVERLOAD; 200 OVERLOAD_CLEARED 09; 300 OVERLOAD 19",
     "100 run OVERLOAD; 100 journal COMMAND_FAILED; 100 notice COMMAND OVERLOAD; "
     "300 run OVERLOAD"},
    {"a run that outlives KILL is left: journaled, noticed, and its queue goes on", "OVERLOAD", 0,
     "100 OVERLOAD 19; 200 OVERLOAD_CLEARED 09; 300 OVERLOAD 19; 42100 abandoned OVERLOAD",
     "100 run OVERLOAD; 300 journal COMMAND_WAITING; 42100 journal COMMAND_ABANDONED; "
     "42100 notice COMMAND OVERLOAD; 42100 run OVERLOAD"},
    {"the trial run, whatever is chosen, and it too runs once at a time", "", 0,
     "100 test; 200 test; 300 exited TEST 0",
     "100 run TEST; 200 journal COMMAND_WAITING; 300 journal COMMAND_EXITED; 300 run TEST"},
    {"the command's delay counts from the news' time too", "OVERLOAD", 3000,
     "2000 OVERLOAD@1000 19; 3999 tick; 4000 tick", "4000 run OVERLOAD"},
    {"a link lost for longer than the command's delay; its clearing runs after it, in order",
     "LINK_LOST LINK_BACK", 3000,
     "1000 LINK_LOST; 3999 tick; 4000 tick; 5000 LINK_BACK; 8000 tick; 9000 exited LINK_LOST 0",
     "4000 run LINK_LOST; 8000 journal COMMAND_WAITING; 9000 journal COMMAND_EXITED; "
     "9000 run LINK_BACK"},
};

TEST(AlertRules, CommandsOnChosenEvents) {
  for (const CommandCase& c : kCommandCases) {
    SCOPED_TRACE(c.name);
    FakeJournalClock clock;
    Alerts a(clock);
    Effects& effects = a.effects;
    AlertRules& rules = a.rules;
    AlertSettings s;
    s.Notice.fill(false);
    std::stringstream events(c.events);
    for (std::string e; events >> e;) {
      s.Commands.push_back(CommandSetting{e, "/usr/local/bin/ups-note", {}, c.delayMs, 30'000});
    }
    rules.SetSettings(s);
    Play(a, clock, c.script);
    EXPECT_EQ(effects.Log(), c.expected);
  }
}

TEST(AlertRules, CommandRecordsCarryTheEventAndTheDevice) {
  FakeJournalClock clock;
  Alerts a(clock);
  Effects& effects = a.effects;
  AlertRules& rules = a.rules;
  AlertSettings s;
  s.Commands.push_back(
      CommandSetting{"OVERLOAD", "/usr/local/bin/ups-note", {"a b", "--c"}, 0, 30'000});
  rules.SetSettings(s);
  Play(a, clock, "100 OVERLOAD 19; 100 failed OVERLOAD");
  ASSERT_EQ(effects.runs.size(), 1U);
  EXPECT_EQ(effects.runs[0].Event, "OVERLOAD");
  EXPECT_EQ(effects.runs[0].Program, "/usr/local/bin/ups-note");
  EXPECT_EQ(effects.runs[0].Arguments, (std::vector<std::string>{"a b", "--c"}));
  EXPECT_EQ(effects.runs[0].Record.Text, "Перегрузка");
  EXPECT_EQ(effects.runs[0].Record.Port, "COM3");
  EXPECT_EQ(effects.runs[0].Record.Address, 7);
  EXPECT_EQ(effects.runs[0].Record.Readings->StatusBits, 0x19);
  ASSERT_EQ(effects.journal.size(), 1U);
  EXPECT_EQ(effects.journal[0].Event, "COMMAND_FAILED");
  EXPECT_EQ(effects.journal[0].Port, "COM3");
  EXPECT_EQ(effects.journal[0].UtcMs, 1'800'000'000'100);
  EXPECT_EQ(effects.journal[0].Detail,
            "/usr/local/bin/ups-note по событию OVERLOAD: нет такого файла");
}

TEST(AlertRules, NextDueIsTheSoonestWaitingDelay) {
  FakeJournalClock clock;
  Alerts a(clock);
  AlertRules& rules = a.rules;
  AlertSettings s;
  s.Commands.push_back(CommandSetting{"LINK_LOST", "/bin/true", {}, 2000, 30'000});
  rules.SetSettings(s);
  Play(a, clock, "");
  EXPECT_EQ(rules.NextDueMs(), std::nullopt);  // nothing waits: no need to wake
  Play(a, clock, "1000 LINK_LOST");
  EXPECT_EQ(rules.NextDueMs(), std::optional<std::int64_t>(3000));  // the command, then 11000
  Play(a, clock, "1000 LINK_LOST; 3000 tick");
  EXPECT_EQ(rules.NextDueMs(), std::optional<std::int64_t>(11000));
  Play(a, clock, "1000 LINK_LOST; 3000 tick; 11000 tick");
  EXPECT_EQ(rules.NextDueMs(), std::nullopt);
}

TEST(AlertRules, NoProgramNoRuns) {
  FakeJournalClock clock;
  Alerts a(clock);
  Effects& effects = a.effects;
  AlertRules& rules = a.rules;
  AlertSettings s;
  s.Notice.fill(false);
  s.Commands.push_back(CommandSetting{"OVERLOAD", "", {}, 0, 30'000});
  rules.SetSettings(s);
  Play(a, clock, "100 OVERLOAD 19");
  rules.TestCommand("", {});
  EXPECT_EQ(effects.Log(), "");
}

struct ShutdownCase {
  const char* name;
  const char* script;
  const char* expected;  // the shutdown's records and runs, and its notices' titles
};

// Shutdown on: on battery and low, on battery 60 s, charge below 30 %, the link lost 20 s while
// on battery; a countdown of 30 s; the charge guard at 20 %. Bits: 48 on battery, 68 on battery and
// low, 09 mains, 2d mains, charging and discharged.
const ShutdownCase kShutdownCases[] = {
    {"on battery and low: armed, counted down, run once",
     "1000 ON_BATTERY 68; 11000 tick; 21000 tick; 31000 tick; 31000 started SHUTDOWN; "
     "40000 STATE 68; 50000 tick",
     "1000 SHUTDOWN_ARMED; 1000 Выключение компьютера через 30 с; "
     "11000 Выключение компьютера через 20 с; 21000 Выключение компьютера через 10 с; "
     "31000 SHUTDOWN_STARTED; 31000 Компьютер выключается; 31000 run SHUTDOWN /sbin/off --now"},
    {"the mains back within the countdown cancel it; the next outage arms again",
     "1000 ON_BATTERY 68; 5000 MAINS_BACK 2d; 40000 tick; 50000 ON_BATTERY 68",
     "1000 SHUTDOWN_ARMED; 1000 Выключение компьютера через 30 с; 5000 SHUTDOWN_CANCELLED; "
     "5000 Выключение компьютера отменено; 50000 SHUTDOWN_ARMED; "
     "50000 Выключение компьютера через 30 с"},
    {"cancelled by the user: not again in this outage, again in the next",
     "1000 ON_BATTERY 68; 2000 cancel; 3000 STATE 68; 40000 tick; 41000 MAINS_BACK 09; "
     "42000 ON_BATTERY 68",
     "1000 SHUTDOWN_ARMED; 1000 Выключение компьютера через 30 с; 2000 SHUTDOWN_CANCELLED; "
     "2000 Выключение компьютера отменено; 42000 SHUTDOWN_ARMED; "
     "42000 Выключение компьютера через 30 с"},
    {"discharged on mains, at the first reply and after: never", "100 STATE 2d; 90000 tick", ""},
    {"on battery 60 s", "1000 ON_BATTERY 48; 60999 tick; 61000 tick",
     "61000 SHUTDOWN_ARMED; 61000 Выключение компьютера через 30 с"},
    {"the charge below 30 %", "1000 ON_BATTERY 48 %35; 2000 STATE 48 %29",
     "2000 SHUTDOWN_ARMED; 2000 Выключение компьютера через 30 с"},
    {"the link lost 20 s while on battery",
     "1000 ON_BATTERY 48; 3000 LINK_LOST; 22999 tick; 23000 tick",
     "23000 SHUTDOWN_ARMED; 23000 Выключение компьютера через 30 с"},
    {"the link lost on mains: never", "3000 LINK_LOST; 90000 tick", ""},
    {"started on a flat battery: the low battery waits for 20 % charge, the time on battery not",
     "0 START; 0 DEVICE_CHOSEN; 100 STATE 68 %10; 30000 tick; 60000 STATE 2d %15; "
     "61000 ON_BATTERY 68 %15; 70000 tick; 80000 MAINS_BACK 09 %25; 81000 ON_BATTERY 68 %24",
     "81000 SHUTDOWN_ARMED; 81000 Выключение компьютера через 30 с"},
    {"another device chosen cancels it", "1000 ON_BATTERY 68; 2000 OTHER_CHOSEN; 40000 tick",
     "1000 SHUTDOWN_ARMED; 1000 Выключение компьютера через 30 с; 2000 SHUTDOWN_CANCELLED; "
     "2000 Выключение компьютера отменено"},
    {"the program ends during the countdown: cancelled, journaled, nothing run",
     "1000 ON_BATTERY 68; 2000 STOP; 40000 tick",
     "1000 SHUTDOWN_ARMED; 1000 Выключение компьютера через 30 с; 2000 SHUTDOWN_CANCELLED; "
     "2000 Выключение компьютера отменено"},
};

TEST(AlertRules, ShutdownOfThisPc) {
  for (const ShutdownCase& c : kShutdownCases) {
    SCOPED_TRACE(c.name);
    FakeJournalClock clock;
    Alerts a(clock);
    AlertSettings s;
    s.Notice.fill(false);
    s.Shutdown.Enabled = true;
    s.Shutdown.OnBatteryMs = 60'000;
    s.Shutdown.BelowChargePct = 30;
    s.Shutdown.LinkLostMs = 20'000;
    s.Shutdown.CountdownMs = 30'000;
    a.rules.SetSystemShutdown("/sbin/off", {"--now"});
    a.rules.SetSettings(s);
    Play(a, clock, c.script);
    std::string got;
    const auto add = [&got](const std::string& line) { got += (got.empty() ? "" : "; ") + line; };
    // The log's notices name only their key: their titles said here instead.
    std::size_t notice = 0;
    for (const std::string& line : a.effects.log) {
      const std::string at = line.substr(0, line.find(' '));
      if (line.find(" journal SHUTDOWN_") != std::string::npos) {
        add(at + " " + line.substr(line.find("SHUTDOWN_")));
      } else if (line.find(" run SHUTDOWN") != std::string::npos) {
        const CommandRun& run = a.effects.runs.back();
        add(at + " run SHUTDOWN " + run.Program + " " + run.Arguments.at(0));
      }
      if (line.find("notice SHUTDOWN") != std::string::npos ||
          line.find("cleared SHUTDOWN") != std::string::npos) {
        // Notices are logged in order: match them to the effects' list of notices by key.
        while (notice < a.effects.notices.size() && a.effects.notices[notice].Key != "SHUTDOWN") {
          ++notice;
        }
        add(at + " " + a.effects.notices.at(notice++).Title);
      } else if (line.find(" notice ") != std::string::npos ||
                 line.find(" cleared ") != std::string::npos ||
                 line.find(" close ") != std::string::npos) {
        ++notice;
      }
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST(AlertRules, OnBatteryNoticeRepeatedWithTheTimeAndCharge) {
  FakeJournalClock clock;
  Alerts a(clock);
  AlertSettings s;
  s.RepeatOnBatteryMs = 120'000;
  a.rules.SetSettings(s);
  Play(a, clock,
       "1000 MAINS_LOST 48; 1000 ON_BATTERY 48; 6000 tick; 120999 tick; 121000 tick; "
       "150000 STATE 48 %41; 241000 tick; 250000 MAINS_BACK 09; 500000 tick");
  std::vector<std::string> repeated;
  for (const Notice& n : a.effects.notices) {
    if (n.Key == "ON_BATTERY" && !n.Cleared) {
      repeated.push_back(n.Text);
    }
  }
  EXPECT_EQ(repeated, (std::vector<std::string>{
                          "COM3, адрес 7; АКБ 24.75 В, заряд 60 %",
                          "на АКБ 2 мин; COM3, адрес 7; АКБ 24.75 В, заряд 60 %",
                          "на АКБ 4 мин; COM3, адрес 7; АКБ 24.75 В, заряд 41 %",
                      }));
}

TEST(AlertRules, ShutdownRecordsSayWhyWithTheReadings) {
  FakeJournalClock clock;
  Alerts a(clock);
  AlertSettings s;
  s.Shutdown.Enabled = true;
  s.Shutdown.CountdownMs = 0;
  a.rules.SetSystemShutdown("/sbin/off", {});
  a.rules.SetSettings(s);
  Play(a, clock, "1000 ON_BATTERY 68 %12");
  std::vector<EventRecord> shutdown;
  for (const EventRecord& r : a.effects.journal) {
    if (r.Event.rfind("SHUTDOWN_", 0) == 0) {
      shutdown.push_back(r);
    }
  }
  ASSERT_EQ(shutdown.size(), 2U);
  EXPECT_EQ(shutdown[0].Event, "SHUTDOWN_ARMED");
  EXPECT_EQ(shutdown[1].Event, "SHUTDOWN_STARTED");
  EXPECT_EQ(shutdown[1].Detail, "работа от АКБ, АКБ разряжена; /sbin/off");
  EXPECT_EQ(shutdown[1].Port, "COM3");
  ASSERT_TRUE(shutdown[1].Readings.has_value());
  EXPECT_EQ(shutdown[1].Readings->ChargePct, 12.0F);
  ASSERT_EQ(a.effects.runs.size(), 1U);
  EXPECT_EQ(a.effects.runs[0].LimitMs, 0);  // never stopped
  EXPECT_EQ(a.rules.Shutdown().Started, true);
}

struct EnvCase {
  const char* name;
  std::int64_t utcMs;
  std::optional<EventReadings> readings;
  const char* expected;  // NAME=value lines joined by '|'
};

EventReadings Readings(std::optional<float> temperature) {
  EventReadings r;
  r.BatteryV = 24.75F;
  r.SupplyV = 0.0F;
  r.CurrentA = -1.5F;
  r.ChargePct = 87.0F;
  r.TemperatureC = temperature;
  r.StatusBits = 0x48;
  return r;
}

const EnvCase kEnvCases[] = {
    {"readings with a point, the time in UTC with milliseconds", 1'781'624'911'123, Readings(23.5F),
     "UPS_EVENT=ON_BATTERY|UPS_TEXT=Работа от АКБ|UPS_PORT=COM3|UPS_ADDRESS=7|UPS_NAME=7|"
     "UPS_TIME_UTC=2026-06-16T15:48:31.123Z|UPS_BATTERY_V=24.75|UPS_SUPPLY_V=0|"
     "UPS_CURRENT_A=-1.5|UPS_CHARGE_PCT=87|UPS_TEMPERATURE_C=23.5|UPS_STATUS_BITS=0x48"},
    {"no sensor: no temperature; a leap day", 1'709'164'800'000, Readings(std::nullopt),
     "UPS_EVENT=ON_BATTERY|UPS_TEXT=Работа от АКБ|UPS_PORT=COM3|UPS_ADDRESS=7|UPS_NAME=7|"
     "UPS_TIME_UTC=2024-02-29T00:00:00.000Z|UPS_BATTERY_V=24.75|UPS_SUPPLY_V=0|"
     "UPS_CURRENT_A=-1.5|UPS_CHARGE_PCT=87|UPS_TEMPERATURE_C=|UPS_STATUS_BITS=0x48"},
    {"no reply yet: the readings are empty", 0, std::nullopt,
     "UPS_EVENT=ON_BATTERY|UPS_TEXT=Работа от АКБ|UPS_PORT=COM3|UPS_ADDRESS=7|UPS_NAME=7|"
     "UPS_TIME_UTC=1970-01-01T00:00:00.000Z|UPS_BATTERY_V=|UPS_SUPPLY_V=|UPS_CURRENT_A=|"
     "UPS_CHARGE_PCT=|UPS_TEMPERATURE_C=|UPS_STATUS_BITS="},
};

TEST(AlertRules, CommandEnvironment) {
  for (const EnvCase& c : kEnvCases) {
    SCOPED_TRACE(c.name);
    CommandRun run;
    run.Event = "ON_BATTERY";
    run.Record.Text = "Работа от АКБ";
    run.Record.Port = "COM3";
    run.Record.Address = 7;
    run.Record.UtcMs = c.utcMs;
    run.Record.Readings = c.readings;
    std::string all;
    for (const auto& [name, value] : CommandEnvironment(run)) {
      all += (all.empty() ? "" : "|") + name + "=" + value;
    }
    EXPECT_EQ(all, c.expected);
  }
}

// Watched units beside the chosen one, on one command queue: each unit's runs go in queues of its
// own (one unit's outage never waits for or drops another's), carry its name, and the shutdown
// follows only the units it names.
TEST(AlertRules, WatchedUnitsKeepTheirOwnQueuesNamesAndShutdown) {
  FakeJournalClock clock;
  Effects effects(clock);
  CommandQueue commands(clock, effects, effects, effects);
  AlertRules unit5(clock, effects, commands, effects);
  AlertRules unit6(clock, effects, commands, effects);
  AlertRules chosen(clock, effects, commands, effects);
  unit5.SetUnit(5, "Стойка 5");
  unit6.SetUnit(6, "");
  AlertSettings s;
  s.Notice.fill(false);
  s.Commands.push_back(CommandSetting{"MAINS_LOST", "/usr/local/bin/note", {}, 0, 30'000});
  s.Shutdown.Enabled = true;
  s.Shutdown.Units = {5};
  s.Shutdown.LinkLostMs = 0;
  s.Shutdown.CountdownMs = 1000;
  const auto hear = [&clock](AlertRules& rules, std::uint8_t address, News news) {
    news.SteadyMs = clock.now;
    news.UtcMs = clock.UtcMs();
    news.Port = 2;
    news.Address = address;
    rules.Heard(news);
    rules.Tick();
  };
  for (auto [rules, address] :
       {std::pair{&unit5, 5}, std::pair{&unit6, 6}, std::pair{&chosen, 7}}) {
    rules->SetSettings(s);
    rules->Start();
    News watched = News::Chosen(static_cast<std::uint8_t>(address), 2, 9600);
    watched.Watched = address != 7;
    hear(*rules, static_cast<std::uint8_t>(address), watched);
    hear(*rules, static_cast<std::uint8_t>(address), News::Registers(WithBits(0x29, 25.0F)));
  }
  // The mains go at every unit, the batteries low: each unit's command starts at once.
  clock.now = 1000;
  for (auto [rules, address] :
       {std::pair{&unit5, 5}, std::pair{&unit6, 6}, std::pair{&chosen, 7}}) {
    hear(*rules, static_cast<std::uint8_t>(address), News::Registers(WithBits(0x68, 25.0F)));
  }
  ASSERT_EQ(effects.runs.size(), 3U);
  EXPECT_EQ(effects.runs[0].Queue, "5:MAINS_LOST");
  EXPECT_EQ(effects.runs[1].Queue, "6:MAINS_LOST");
  EXPECT_EQ(effects.runs[2].Queue, "MAINS_LOST");
  const auto env = [](const CommandRun& run, const std::string& name) {
    for (const auto& [key, value] : CommandEnvironment(run)) {
      if (key == name) {
        return value;
      }
    }
    return std::string("(none)");
  };
  EXPECT_EQ(env(effects.runs[0], "UPS_NAME"), "Стойка 5");
  EXPECT_EQ(env(effects.runs[1], "UPS_NAME"), "6");
  // Unit 6's mains come back and go again while its first run goes: its second run waits behind
  // it; unit 5 forgotten (a scan) drops nothing of unit 6's.
  clock.now = 1500;
  hear(unit6, 6, News::Registers(WithBits(0x09)));
  clock.now = 1600;
  hear(unit6, 6, News::Registers(WithBits(0x48)));
  EXPECT_EQ(commands.Waiting("6:MAINS_LOST"), 1U);
  hear(unit5, 5, News::Of(NewsKind::kScanStarted));
  EXPECT_EQ(commands.Waiting("6:MAINS_LOST"), 1U);
  // Only unit 5, the one the shutdown names, armed it (the battery low on battery).
  std::vector<int> armed;
  for (const EventRecord& r : effects.journal) {
    if (r.Event == "SHUTDOWN_ARMED") {
      armed.push_back(r.Address);
    }
  }
  EXPECT_EQ(armed, std::vector<int>{5});
}

}  // namespace
}  // namespace zornik::test
