// The event recorder's rules as tables: each case is a script of what the engine accepts, at
// steady times, and the events it must give, in order.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "recording/EventRecorder.h"
#include "tests/recording/FakeJournalClock.h"
#include "tests/recording/NewsDesk.h"

namespace zornik::test {
namespace {

// Drives the event recorder with timed scripts or direct calls and checks which events come out,
// in what order and with what contents. Play turns a script into calls on the recorder and sets
// the fake clock before each one, so no test waits for real time. The recorder reports to a
// RecordingSink, which keeps the records in order of arrival; the table tests compare their names,
// the later tests their fields. A device has to be chosen before replies count, and the clock has
// to be moved before the call that should see the new time.
class RecordingSink : public EventSink {
 public:
  std::vector<EventRecord> records;
  void Record(const EventRecord& record) override { records.push_back(record); }
  // No records give an empty string, which is what a case with an empty event list expects.
  std::string Names() const {
    std::string all;
    for (const EventRecord& r : records) {
      all += (all.empty() ? "" : " ") + r.Event;
    }
    return all;
  }
};

// The measured values are the same on every call, so between two replies built here only the
// status bits can differ.
DeviceState WithBits(std::uint8_t bits) {
  DeviceState s;
  s.BatteryVoltage = 24.75F;
  s.SupplyVoltage = 24.0F;
  s.ChargeCurrent = 1.2F;
  s.ChargePercent = 60.0F;
  s.Temperature = 25.0F;
  s.StatusBits = bits;
  return s;
}

// One step per word group, separated by ';':
//   "T start" / "T start LAST" (the last record of the port is LAST, e.g. MAINS_LOST), "T stop",
//   "T choose A", "T scan", "T reg XX" (a register reply with status bits XX, hex),
//   "T status XX", "T lost", "T tick", "T set", "T refused"
// T is the steady time in ms.
using Recorder = NewsDesk<EventRecorder>;

// Times are absolute, not added to the clock. A second call on the same recorder therefore
// continues the story, provided its first time is not earlier than the last one played.
void Play(Recorder& rec, FakeJournalClock& clock, const std::string& script) {
  std::stringstream steps(script);
  std::string step;
  while (std::getline(steps, step, ';')) {
    std::stringstream in(step);
    std::string what;
    in >> clock.now >> what;
    if (what == "start") {
      std::string last;
      std::optional<EventRecord> lastOfPort;
      // Without a word after "start" the optional stays empty and the recorder sees no previous
      // record, which is why a plain first start gives no UNCLEAN_STOP.
      if (in >> last) {
        lastOfPort = EventRecord{};
        lastOfPort->Seq = 41;
        // This time and the offset below must come back in UNCLEAN_STOP, so they differ from the
        // time the fake clock gives to START.
        lastOfPort->UtcMs = 1'700'000'000'123;
        lastOfPort->OffsetMinutes = 120;
        lastOfPort->Event = last;
      }
      rec.Start(0, lastOfPort);
    } else if (what == "stop") {
      rec.Stop();
    } else if (what == "choose") {
      // Read as an int because >> into a uint8_t takes one character: "1" would become 49, its
      // character code.
      int address = 0;
      in >> address;
      rec.DeviceChosen(static_cast<std::uint8_t>(address), 0, 9600);
    } else if (what == "scan") {
      rec.ScanStarted();
    } else if (what == "reg" || what == "status") {
      // An unsigned for the same reason: "0D" must give 13, not the character '0'. The hex mode
      // ends with this step's stream, so the next step's time is again read as decimal.
      unsigned bits = 0;
      in >> std::hex >> bits;
      if (what == "reg") {
        rec.RegisterAccepted(WithBits(static_cast<std::uint8_t>(bits)));
      } else {
        rec.StatusAccepted(static_cast<std::uint8_t>(bits));
      }
    } else if (what == "lost") {
      rec.LineLost();
    } else if (what == "tick") {
      rec.Tick();
    } else if (what == "set" || what == "refused") {
      // Both words write the same change from 12 to 13; they differ in the last argument, whether
      // the write went out.
      rec.SettingWritten(SettingKind::kCapacity, 12, 13, what == "set");
    } else {
      // A misspelt step fails the test here instead of being skipped, which could leave a case
      // passing for the wrong reason. The remaining steps still run.
      ADD_FAILURE() << "unknown step: " << step;
    }
  }
}

// The name becomes part of the test's name, so it must be unique and hold just letters, digits and
// underscores. The events are the complete list, separated by single spaces.
struct RecorderCase {
  const char* name;
  const char* script;
  const char* events;
};

// Changes are found by comparing a reply with the one before and are given from the lowest bit up:
// 0D to 48 differs in bits 0, 2 and 6, hence MAINS_LOST, CHARGE_STOPPED, ON_BATTERY. Silence is
// counted from the last answer or the last write that went out: a reply at 100 is still good at
// 2099 and lost at 2100, while a write at 4500 moves the loss to 6500. Register and status replies
// are compared separately, so the first of either kind after a choice gives no transition.
const RecorderCase kCases[] = {
    {"StartAndStop", "0 start; 10 stop; 20 start", "START STOP START"},
    {"NothingAfterStop", "0 start; 0 choose 1; 10 stop; 20 reg 0D; 3000 tick",
     "START DEVICE_CHOSEN STOP"},
    {"UncleanStopWhenTheLastRecordIsNotStop", "0 start MAINS_LOST", "UNCLEAN_STOP START"},
    {"NoUncleanStopAfterStop", "0 start STOP", "START"},
    {"FirstRegisterReplyIsStateWithoutTransitions",
     "0 start; 0 choose 1; 100 reg 05; 600 status 00; 1100 reg 05", "START DEVICE_CHOSEN STATE"},
    {"EachBitBothWays", "0 choose 1; 0 reg 00; 500 reg 7F; 1000 reg 00",
     "DEVICE_CHOSEN STATE MAINS_BACK BATTERY_MISSING CHARGE_STARTED SENSOR_FOUND OVERLOAD "
     "BATTERY_LOW ON_BATTERY MAINS_LOST BATTERY_FITTED CHARGE_STOPPED SENSOR_LOST "
     "OVERLOAD_CLEARED BATTERY_LOW_CLEARED OFF_BATTERY"},
    {"OutageInBitOrder", "0 choose 1; 0 reg 0D; 500 reg 48",
     "DEVICE_CHOSEN STATE MAINS_LOST CHARGE_STOPPED ON_BATTERY"},
    {"LoadCaption", "0 choose 1; 0 status 01; 500 status 01; 1000 status 00; 1500 status 01",
     "DEVICE_CHOSEN LOAD_DISCONNECTED LOAD_CONNECTED"},
    {"ChoiceStartsAfreshWithoutTransitions",
     "0 choose 1; 0 reg 0D; 0 status 01; 500 choose 2; 600 reg 48; 700 status 00",
     "DEVICE_CHOSEN STATE DEVICE_CHOSEN STATE"},
    {"LinkLostAfterTwoSecondsOfSilence",
     "0 choose 1; 100 reg 0D; 2099 tick; 2100 tick; 2500 tick; 3000 reg 0D",
     "DEVICE_CHOSEN STATE LINK_LOST LINK_BACK STATE"},
    {"LinkLostWhenNothingEverAnswers", "0 choose 1; 1999 tick; 2000 tick",
     "DEVICE_CHOSEN LINK_LOST"},
    {"LineLostAtOnceAndOnlyOnce",
     "0 choose 1; 100 reg 0D; 200 lost; 300 lost; 2500 tick; 4000 status 01",
     "DEVICE_CHOSEN STATE LINK_LOST LINK_BACK"},
    {"BackByStatusThenStateWithChangesDuringTheLoss",
     "0 choose 1; 0 reg 0D; 0 status 01; 100 lost; 5000 status 00; 5500 reg 48",
     "DEVICE_CHOSEN STATE LINK_LOST LINK_BACK LOAD_DISCONNECTED STATE MAINS_LOST CHARGE_STOPPED "
     "ON_BATTERY"},
    {"NoChangeDuringTheLoss", "0 choose 1; 0 reg 0D; 100 lost; 5000 reg 0D",
     "DEVICE_CHOSEN STATE LINK_LOST LINK_BACK STATE"},
    {"NoLinkWatchBeforeAChoiceOrDuringAScan",
     "0 start; 5000 tick; 5000 choose 1; 5100 reg 0D; 5200 scan; 9000 tick; 9100 lost",
     "START DEVICE_CHOSEN STATE"},
    {"RepliesWithoutAChoiceAreIgnored", "0 reg 0D; 500 reg 00; 600 status 00", ""},
    {"WritesHoldThePollWithoutALostLink",
     "0 choose 1; 100 reg 0D; 1500 set; 3000 set; 4500 set; 6499 tick; 6500 tick",
     "DEVICE_CHOSEN STATE SETTING SETTING SETTING LINK_LOST"},
    {"RefusedWritesDoNotHoldTheWatch", "0 choose 1; 100 reg 0D; 1500 refused; 2100 tick",
     "DEVICE_CHOSEN STATE SETTING LINK_LOST"},
    {"SettingSentOrRefused", "0 choose 1; 10 set; 20 refused", "DEVICE_CHOSEN SETTING SETTING"},
};

class RecorderRules : public ::testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderRules, GivesTheseEvents) {
  FakeJournalClock clock;
  RecordingSink sink;
  Recorder rec(clock, sink);
  Play(rec, clock, GetParam().script);
  // Compares the whole list, so a missing, extra or swapped event fails the case.
  EXPECT_EQ(sink.Names(), GetParam().events);
}

INSTANTIATE_TEST_SUITE_P(Table, RecorderRules, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------------
// What the records carry.

struct Fixture {
  FakeJournalClock clock;
  RecordingSink sink;
  // Must stay below clock and sink: members are built in the order they are declared, and the
  // recorder is built from both.
  Recorder rec{clock, sink};
  // Needs at least one record. The reference may dangle once another record arrives, because the
  // vector can move its contents; fetch it again after each Play.
  const EventRecord& Last() const { return sink.records.back(); }
  // Gives the first record of that name, so later ones of the same name are not seen. A missing
  // name throws, which ends the test as a failure.
  const EventRecord& Find(const std::string& name) const {
    for (const EventRecord& r : sink.records) {
      if (r.Event == name) {
        return r;
      }
    }
    throw std::runtime_error("no " + name);
  }
};

TEST(RecorderRecords, UncleanStopHasTheTimeOfTheLastRecord) {
  Fixture f;
  f.clock.now = 5000;
  Play(f.rec, f.clock, "5000 start ON_BATTERY");
  const EventRecord& unclean = f.Find("UNCLEAN_STOP");
  EXPECT_EQ(unclean.UtcMs, 1'700'000'000'123);
  EXPECT_EQ(unclean.OffsetMinutes, 120);
  EXPECT_EQ(unclean.Port, "COM1");
  EXPECT_NE(unclean.Detail.find("ON_BATTERY"), std::string::npos);
  // START takes the clock's own time: the fake clock's base of 1'800'000'000'000 plus the 5000 ms
  // of the step.
  EXPECT_EQ(f.Find("START").UtcMs, 1'800'000'005'000);
}

TEST(RecorderRecords, ReadingsOfTheLastRegisterReply) {
  Fixture f;
  // The status reply at 10 adds no record, and it brings no readings either: those come with a
  // register reply.
  Play(f.rec, f.clock, "0 start; 0 choose 7; 10 status 01");
  EXPECT_FALSE(f.Find("DEVICE_CHOSEN").Readings.has_value()) << "empty before the first reply";
  EXPECT_EQ(f.Find("DEVICE_CHOSEN").Address, 7);
  EXPECT_EQ(f.Find("DEVICE_CHOSEN").Detail, "COM1, адрес 7, 9600 бод");
  // START comes before the choice, so it carries address 0.
  EXPECT_EQ(f.Find("START").Address, 0);

  Play(f.rec, f.clock, "500 reg 0D");
  // Stops the test here if the readings are missing, since the lines below dereference the
  // optional.
  ASSERT_TRUE(f.Last().Readings.has_value());
  EXPECT_EQ(f.Last().Readings->BatteryV, 24.75F);
  EXPECT_EQ(f.Last().Readings->ChargePct, 60.0F);
  EXPECT_EQ(f.Last().Readings->TemperatureC, 25.0F);
  EXPECT_EQ(f.Last().Readings->StatusBits, 0x0D);
  // 0x0D has bits 0, 2 and 3 set; the detail of STATE names the indicators that are lit, in that
  // order.
  EXPECT_EQ(f.Last().Detail, "горят: Питание от сети, Заряд АКБ, Датчик");

  Play(f.rec, f.clock, "1000 reg 05");  // the sensor lost: no temperature in its record
  EXPECT_EQ(f.Last().Event, "SENSOR_LOST");
  ASSERT_TRUE(f.Last().Readings.has_value());
  EXPECT_FALSE(f.Last().Readings->TemperatureC.has_value());
  EXPECT_EQ(f.Last().Readings->StatusBits, 0x05);
  EXPECT_EQ(f.Last().Text, "Датчик: индикатор погас");

  // The last answer was at 1000, so the 2 s ran out at 3000 and this tick is the first to notice.
  Play(f.rec, f.clock, "3100 tick");  // the link's loss keeps the last readings
  EXPECT_EQ(f.Last().Event, "LINK_LOST");
  ASSERT_TRUE(f.Last().Readings.has_value());
  EXPECT_EQ(f.Last().Readings->StatusBits, 0x05);
}

TEST(RecorderRecords, LinkBackSaysHowLongAndChangesSayDuringTheLoss) {
  Fixture f;
  Play(f.rec, f.clock, "0 choose 1; 1000 reg 0D; 1500 lost; 13500 reg 48");
  EXPECT_EQ(f.Find("LINK_LOST").Detail, "линия потеряна (адаптер отключён)");
  // Counted from the last answer, not from the lost line: 13500 - 1000 = 12500 ms, whereas from
  // 1500 it would be 12.0 s.
  EXPECT_EQ(f.Find("LINK_BACK").Detail, "связи не было 12.5 с");
  EXPECT_EQ(f.Find("MAINS_LOST").Detail, "во время потери связи");
  EXPECT_EQ(f.Find("ON_BATTERY").Detail, "во время потери связи");
  // 48 to 49 sets bit 0 alone. The link has already been back for one register reply, so the
  // change no longer carries the remark about the loss.
  Play(f.rec, f.clock, "14000 reg 49");
  EXPECT_EQ(f.Last().Event, "MAINS_BACK");
  EXPECT_EQ(f.Last().Detail, "");
}

TEST(RecorderRecords, SettingSaysOldNewAndWhetherItWentOut) {
  struct Case {
    SettingKind kind;
    // 22.6F widened to double is slightly above 22.6, so the expected "22.6 В" also checks that
    // the value is rounded for the text.
    double before, after;
    bool sent;
    const char* text;
    const char* detail;
  };
  const Case cases[] = {
      {SettingKind::kCapacity, 12, 13, true, "Установка: Установочная ёмкость АКБ",
       "12 А/ч → 13 А/ч, отправлено"},
      {SettingKind::kLowThreshold, 22.5F, 22.6F, false,
       "Установка: Порог выдачи сигнала АКБ разряжена",
       "22.5 В → 22.6 В, не отправлено (порт отказал)"},
      {SettingKind::kPolicy, 0, 1, true, "Установка: Политика работы АКБ",
       "Отключить при разряде → Всегда подключён, отправлено"},
      {SettingKind::kBacklight, 1, 0, true, "Установка: Подсветка дисплея",
       "Всегда включена → Авто, отправлено"},
      {SettingKind::kBuzzer, 1, 0, true, "Установка: Звуковой сигнал",
       "Включено → Выключено, отправлено"},
  };
  for (const Case& c : cases) {
    // A new recorder for each case; the write is recorded although nothing was started or chosen.
    Fixture f;
    f.rec.SettingWritten(c.kind, c.before, c.after, c.sent);
    EXPECT_EQ(f.Last().Event, "SETTING");
    EXPECT_EQ(f.Last().Text, c.text);
    EXPECT_EQ(f.Last().Detail, c.detail);
  }
}

// ---------------------------------------------------------------------------------------------
// A flapping bit: the changes within a minute up to the limit are recorded, the rest counted and
// recorded once a minute; a quiet minute ends the count.

TEST(RecorderFlapping, CountedOnceAMinuteThenQuiet) {
  Fixture f;
  f.rec.DeviceChosen(1, 0, 9600);
  f.rec.RegisterAccepted(WithBits(0x0D));
  // The sensor bit changes every second for 3 minutes (180 changes); the reply every 500 ms.
  std::uint8_t bits = 0x0D;
  for (std::int64_t t = 500; t <= 180'000; t += 500) {
    f.clock.now = t;
    // The replies at the half seconds repeat the previous bits and add no change, so there is
    // exactly one flip a second.
    if (t % 1000 == 0) {
      bits ^= kBitSensor;
    }
    f.rec.RegisterAccepted(WithBits(bits));
    f.rec.Tick();
  }
  std::vector<std::string> sensor;
  for (const EventRecord& r : f.sink.records) {
    if (r.Event == "SENSOR_LOST" || r.Event == "SENSOR_FOUND") {
      sensor.push_back(r.Detail);
    }
  }
  // 6 changes recorded (1 s to 6 s), the 7th at 7 s starts the count: at 67 s, 127 s the counts
  // of the minute before it.
  ASSERT_EQ(sensor.size(), 8U) << f.sink.Names();
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(sensor[static_cast<std::size_t>(i)], "");
  }
  // The changes from 7 s to 66 s make 60, and those from 67 s to 126 s make the next 60.
  EXPECT_EQ(sensor[6], "частые изменения: 60 за минуту");
  EXPECT_EQ(sensor[7], "частые изменения: 60 за минуту");
  // Other bits are not held back by it.
  f.clock.now = 180'500;
  // ~ works on int, so the result is cast back to a byte. The sensor bit keeps its value here,
  // leaving the mains as the one change.
  f.rec.RegisterAccepted(WithBits(static_cast<std::uint8_t>(bits & ~kBitMains)));
  EXPECT_EQ(f.Last().Event, "MAINS_LOST");

  // Quiet from 180 s: the count of the last minute at 187 s, then nothing, then at 247 s
  // the quiet minute ends the count, and the next change is recorded at once.
  const std::size_t before = f.sink.records.size();
  for (std::int64_t t = 181'000; t <= 250'000; t += 500) {
    f.clock.now = t;
    // The mains bit stays off as in the reply before, so no other event can disturb the count of
    // records. The steady replies also keep LINK_LOST away.
    f.rec.RegisterAccepted(WithBits(static_cast<std::uint8_t>(bits & ~kBitMains)));
    f.rec.Tick();
  }
  // The one new record is the count for the changes from 127 s to 180 s; the end of the quiet
  // minute adds none.
  EXPECT_EQ(f.sink.records.size(), before + 1) << f.sink.Names();
  f.clock.now = 250'500;
  f.rec.RegisterAccepted(WithBits(static_cast<std::uint8_t>((bits ^ kBitSensor) & ~kBitMains)));
  EXPECT_TRUE(f.Last().Event == "SENSOR_FOUND" || f.Last().Event == "SENSOR_LOST");
  EXPECT_EQ(f.Last().Detail, "");
}

TEST(RecorderFlapping, SixChangesInAMinuteAreAllRecorded) {
  Fixture f;
  f.rec.DeviceChosen(1, 0, 9600);
  f.rec.RegisterAccepted(WithBits(0x0D));
  std::uint8_t bits = 0x0D;
  std::int64_t t = 0;
  // The extra millisecond matters: the 1st change is at 10'001 and the 7th at 70'007, which is
  // 60'006 ms apart and so outside one minute.
  for (int i = 1; i <= 12; ++i) {  // 12 changes, 10 s apart: never more than 6 in a minute
    for (; t + 500 < i * 10'001; t += 500) {
      f.clock.now = t;
      f.rec.RegisterAccepted(WithBits(bits));  // the poll in between
    }
    // t moves to the time of the change as well, so the polling for the next round goes on from
    // there with the new bits.
    f.clock.now = t = i * 10'001;
    bits ^= kBitMains;
    f.rec.RegisterAccepted(WithBits(bits));
    f.rec.Tick();
  }
  // The 2 are DEVICE_CHOSEN and STATE. A change held back for counting would make the total
  // smaller.
  EXPECT_EQ(f.sink.records.size(), 2U + 12U) << f.sink.Names();
}

TEST(EventGroups, TheWindowsFilters) {
  // An alarm and the event that ends it share a group, so a filter shows both: MAINS_LOST with
  // MAINS_BACK, LINK_LOST with LINK_BACK.
  const std::pair<const char*, EventGroup> cases[] = {
      {"MAINS_LOST", EventGroup::kAlarm},     {"MAINS_BACK", EventGroup::kAlarm},
      {"ON_BATTERY", EventGroup::kAlarm},     {"LOAD_DISCONNECTED", EventGroup::kAlarm},
      {"UNCLEAN_STOP", EventGroup::kAlarm},   {"BATTERY_LOW_CLEARED", EventGroup::kAlarm},
      {"CHARGE_STARTED", EventGroup::kOther}, {"CHARGE_STOPPED", EventGroup::kOther},
      {"LINK_LOST", EventGroup::kLink},       {"LINK_BACK", EventGroup::kLink},
      {"SETTING", EventGroup::kSetting},      {"START", EventGroup::kOther},
      {"STATE", EventGroup::kOther},          {"DEVICE_CHOSEN", EventGroup::kOther},
  };
  for (const auto& [name, group] : cases) {
    EXPECT_EQ(GroupOf(name), group) << name;
  }
}

}  // namespace
}  // namespace zornik::test
