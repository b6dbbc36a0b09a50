// events.csv's line: the times with milliseconds and offsets, the RFC 4180 fields, the readings
// with a decimal point, and a line cut anywhere read as no record.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "journal/EventCsv.h"

namespace zornik::test {
namespace {

// 2026-12-16T01:02:03.456Z, worked out by hand: 20803 days from 1970-01-01 to 2026-12-16.
constexpr std::int64_t kSample = 20803LL * 86'400'000 + 3'723'456;

EventRecord Sample() {
  EventRecord r;
  r.Seq = 42;
  r.UtcMs = kSample;
  r.OffsetMinutes = 180;
  r.Port = "COM1";
  r.Address = 1;
  r.Event = "MAINS_LOST";
  r.Text = "Питание от сети: индикатор погас";
  r.Detail = "во время потери связи, \"12\"";
  r.Readings = EventReadings{24.75F, 24.0F, 1.2F, 60.0F, 25.0F, 0x0D};
  return r;
}

TEST(EventTimes, UtcAndLocalWithTheirOffsets) {
  struct Case {
    std::int64_t utcMs;
    int offset;
    const char* utc;
    const char* local;
  };
  const Case cases[] = {
      {kSample, 180, "2026-12-16T01:02:03.456Z", "2026-12-16T04:02:03.456+03:00"},
      {kSample, 0, "2026-12-16T01:02:03.456Z", "2026-12-16T01:02:03.456+00:00"},
      {kSample, -330, "2026-12-16T01:02:03.456Z", "2026-12-15T19:32:03.456-05:30"},
      {0, 60, "1970-01-01T00:00:00.000Z", "1970-01-01T01:00:00.000+01:00"},
      {951'782'400'999, 720, "2000-02-29T00:00:00.999Z", "2000-02-29T12:00:00.999+12:00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatUtc(c.utcMs), c.utc);
    EXPECT_EQ(FormatLocal(c.utcMs, c.offset), c.local);
  }
  EXPECT_EQ(FormatUtcForFileName(kSample), "2026-12-16T01-02-03.456Z");
}

TEST(EventLine, WrittenAsTheHeaderSays) {
  EXPECT_EQ(kEventsHeader,
            "seq,utc,local,port,address,event,text,detail,battery_v,supply_v,current_a,"
            "charge_pct,temperature_c,status_bits");
  EXPECT_EQ(FormatEventLine(Sample()),
            "42,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,1,MAINS_LOST,"
            "Питание от сети: индикатор погас,\"во время потери связи, \"\"12\"\"\","
            "24.75,24,1.2,60,25,0x0D\r\n");

  EventRecord start = Sample();  // no device, no readings
  start.Address = 0;
  start.Event = "START";
  start.Text = "Программа запущена";
  start.Detail = "line\r\nbreak";
  start.Readings.reset();
  EXPECT_EQ(FormatEventLine(start),
            "42,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,"
            "Программа запущена,line  break,,,,,,\r\n");

  EventRecord noSensor = Sample();
  noSensor.Readings->TemperatureC.reset();
  noSensor.Readings->StatusBits = 0x45;
  noSensor.Readings->ChargePct = 30.0F;
  EXPECT_NE(FormatEventLine(noSensor).find(",1.2,30,,0x45\r\n"), std::string::npos);
}

TEST(EventLine, DecimalPointUnderACommaLocale) {
  if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) {
    GTEST_SKIP() << "no ru_RU.UTF-8 locale";
  }
  const std::string line = FormatEventLine(Sample());
  std::setlocale(LC_ALL, "C");
  EXPECT_NE(line.find(",24.75,24,1.2,60,25,0x0D"), std::string::npos) << line;
}

TEST(EventLine, ReadBackAsWritten) {
  const EventRecord r = Sample();
  std::string line = FormatEventLine(r);
  line.resize(line.size() - 2);
  EXPECT_EQ(ParseEventLine(line), r);
  EventRecord bare = r;
  bare.Readings.reset();
  bare.Address = 0;
  line = FormatEventLine(bare);
  EXPECT_EQ(ParseEventLine(line.substr(0, line.size() - 1)), bare) << "with its CR";
}

// A power cut can leave any first part of a line: no first part of it reads as a record.
TEST(EventLine, NoPartOfALineIsARecord) {
  for (EventRecord r : {Sample(), EventRecord{}}) {
    if (r.Event.empty()) {
      r.Event = "START";
    }
    const std::string line = FormatEventLine(r);
    const std::size_t whole = line.size() - 2;
    for (std::size_t n = 0; n < whole; ++n) {
      EXPECT_FALSE(ParseEventLine(line.substr(0, n)).has_value()) << line.substr(0, n);
    }
  }
}

TEST(EventLine, LinesEditedByHandAreNoRecords) {
  const char* bad[] = {
      "seq,utc,local,port,address,event,text,detail,battery_v,supply_v,current_a,charge_pct,"
      "temperature_c,status_bits",
      "x,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,,,,,,,,",
      "1,2026-12-16 01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,,,,,,,,",
      "1,2026-13-16T01:02:03.456Z,2026-13-16T04:02:03.456+03:00,COM1,,START,,,,,,,,",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+02:00,COM1,,START,,,,,,,,",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,0,START,,,,,,,,",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,,,,,,,,,",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,,,1,2,3,4,5,0D",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,,,1,2,x,4,5,0x0D",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,a\"b,,,,,,,",
      "1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,,,,,,,,,",
      "",
  };
  for (const char* line : bad) {
    EXPECT_FALSE(ParseEventLine(line).has_value()) << line;
  }
  EXPECT_TRUE(
      ParseEventLine("1,2026-12-16T01:02:03.456Z,2026-12-16T04:02:03.456+03:00,COM1,,START,,,,,,,,")
          .has_value());
}

}  // namespace
}  // namespace zornik::test
