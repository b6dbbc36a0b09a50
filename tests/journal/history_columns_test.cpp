// The history brought down to pixel columns: minimum and maximum per column, gaps kept (a
// missing stretch, a break, the temperature sensor away), and the per-minute columns equal to
// the columns of the raw samples they were made from.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "journal/HistoryColumns.h"

namespace zornik::test {

namespace {

constexpr std::int64_t kT0 = 1'780'000'000'000 / kMsPerDay * kMsPerDay;

// Samples from a picture: one character a second from kT0, a digit the value of every reading
// ('0' on battery, others on mains), '.' no sample, '|' the next sample follows a break.
std::vector<HistorySample> FromText(const std::string& text) {
  std::vector<HistorySample> samples;
  bool afterBreak = false;
  std::int64_t t = kT0;
  for (char c : text) {
    if (c == '|') {
      afterBreak = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      HistorySample s;
      s.UtcMs = t;
      s.Port = 1;
      s.Address = 1;
      s.Flags =
          static_cast<std::uint8_t>(kSampleTemperature | (afterBreak ? kSampleAfterBreak : 0));
      const float v = static_cast<float>(c - '0');
      s.Values = {v, v, v, v, v};
      s.StatusBits = c == '0' ? 0x40 : 0x01;
      samples.push_back(s);
      afterBreak = false;
    }
    t += 1000;
  }
  return samples;
}

// Per column of the battery voltage: "min-max" or "lo" when equal, '_' for none, and a '~' in
// front when it runs on from the column before with data.
std::string Picture(const HistoryColumns& c, int series = kBatteryV) {
  std::string out;
  const SeriesColumns& s = c.Series[static_cast<std::size_t>(series)];
  for (std::size_t i = 0; i < static_cast<std::size_t>(c.Count); ++i) {
    if (!out.empty()) {
      out += ' ';
    }
    if (!s.Has[i]) {
      out += '_';
      continue;
    }
    if (s.Joined[i]) {
      out += '~';
    }
    out += std::to_string(static_cast<int>(s.Min[i]));
    if (s.Max[i] != s.Min[i]) {
      out += '-' + std::to_string(static_cast<int>(s.Max[i]));
    }
  }
  return out;
}

}  // namespace

TEST(HistoryColumns, MinAndMaxPerColumnWithGapsKept) {
  const struct {
    const char* samples;   // one character a second from kT0
    std::int64_t seconds;  // the range [kT0, kT0 + seconds)
    int columns;
    const char* picture;
  } cases[] = {
      {"12345678", 8, 4, "1-2 ~3-4 ~5-6 ~7-8"},
      {"91827364", 8, 2, "1-9 ~3-7"},
      {"12345678", 8, 8, "1 ~2 ~3 ~4 ~5 ~6 ~7 ~8"},
      {"1234", 8, 8, "1 ~2 ~3 ~4 _ _ _ _"},      // no data after the last sample
      {"12....78", 8, 4, "1-2 _ _ 7-8"},         // 4 s without a sample: a gap
      {"12..5678", 8, 4, "1-2 _ ~5-6 ~7-8"},     // 3 s: still the link's pace
      {"12|345678", 8, 4, "1-2 3-4 ~5-6 ~7-8"},  // a break: no line across
      {"1|2", 2, 2, "1 2"},
      {"12345678", 4, 2, "1-2 ~3-4"},      // samples past the range left out
      {"1234567", 7, 3, "1-3 ~4-5 ~6-7"},  // columns of 7/3 s
      {"", 8, 4, "_ _ _ _"},
  };
  for (const auto& c : cases) {
    const auto samples = FromText(c.samples);
    EXPECT_EQ(Picture(ColumnsOfSamples(samples, kT0, kT0 + c.seconds * 1000, c.columns)), c.picture)
        << c.samples << " over " << c.seconds << " s in " << c.columns;
  }
}

// Columns narrower than a second: those between two samples with no gap are linked and carry the
// bits of the sample before; those in a gap or after the last sample are not.
TEST(HistoryColumns, ColumnsBetweenSamplesAreLinked) {
  const auto c = ColumnsOfSamples(FromText("10....12"), kT0, kT0 + 8000, 16);
  const auto linked = [&] {
    std::string out;
    for (std::size_t i = 0; i < c.Linked.size(); ++i) {
      out += !c.Linked[i] ? '_' : (c.Bits[i] & 0x40) != 0 ? 'b' : 'm';
    }
    return out;
  }();
  EXPECT_EQ(linked, "mmb" + std::string(9, '_') + "mmm_");
}

// Records out of time order (the reader sorts them; a file edited by hand might not be): one
// before the range is left out, never put in a column outside the plot (the sanitizers' build
// would see the write).
TEST(HistoryColumns, RecordsOutOfOrderStayInsideThePlot) {
  auto samples = FromText("12345678");
  samples[4].UtcMs = kT0 - 60'000;
  const auto c = ColumnsOfSamples(samples, kT0, kT0 + 8000, 4);
  EXPECT_EQ(c.Has.size(), 4U);
  std::vector<HistoryMinute> minutes = AggregateMinutes(FromText("123"));
  minutes.push_back(minutes.front());
  minutes.back().UtcMs = kT0 - 5 * kMsPerMinute;
  EXPECT_EQ(ColumnsOfMinutes(minutes, kT0, kT0 + 2 * kMsPerMinute, 2).Has.size(), 2U);
}

TEST(HistoryColumns, RangeStartingInsideRunsOnAndBitsAndTemperatureGaps) {
  auto samples = FromText("1203456");
  // From the third second: its first column runs on from the sample before the range.
  const auto c = ColumnsOfSamples(samples, kT0 + 2000, kT0 + 6000, 2);
  EXPECT_EQ(Picture(c), "~0-3 ~4-5");
  EXPECT_EQ(c.Bits[0], 0x41);  // '0' is on battery
  EXPECT_EQ(c.Bits[1], 0x01);
  // The sensor away for a sample: a gap in the temperature alone.
  samples[3].Flags = 0;
  const auto t = ColumnsOfSamples(samples, kT0, kT0 + 7000, 7);
  EXPECT_EQ(Picture(t, kTemperatureC), "1 ~2 ~0 _ 4 ~5 ~6");
  EXPECT_EQ(Picture(t, kBatteryV), "1 ~2 ~0 ~3 ~4 ~5 ~6");
}

// Columns a whole number of minutes wide: the minutes' columns equal the raw samples', a missing
// minute included.
TEST(HistoryColumns, MinuteColumnsEqualTheRawData) {
  std::vector<HistorySample> samples;
  std::mt19937 random(3);
  std::uniform_real_distribution<float> volts(20.0F, 28.0F);
  for (std::int64_t t = kT0; t < kT0 + 3 * 3'600'000; t += 1000) {
    if (t >= kT0 + 65 * kMsPerMinute && t < kT0 + 80 * kMsPerMinute) {
      continue;  // a quarter of an hour without link
    }
    HistorySample s;
    s.UtcMs = t;
    s.Port = 1;
    s.Address = 1;
    s.Flags = kSampleTemperature;
    s.StatusBits = random() % 10 == 0 ? 0x40 : 0x01;
    for (float& v : s.Values) {
      v = volts(random);
    }
    samples.push_back(s);
  }
  const auto minutes = AggregateMinutes(samples);
  for (int columns : {180, 60, 36, 12}) {  // 1, 3, 5 and 15 minutes a column
    const auto fromSamples = ColumnsOfSamples(samples, kT0, kT0 + 3 * 3'600'000, columns);
    const auto fromMinutes = ColumnsOfMinutes(minutes, kT0, kT0 + 3 * 3'600'000, columns);
    EXPECT_EQ(fromMinutes.Has, fromSamples.Has) << columns;
    EXPECT_EQ(fromMinutes.Bits, fromSamples.Bits) << columns;
    EXPECT_EQ(fromMinutes.Linked, fromSamples.Linked) << columns;
    for (std::size_t k = 0; k < fromSamples.Series.size(); ++k) {
      EXPECT_EQ(fromMinutes.Series[k].Min, fromSamples.Series[k].Min) << columns;
      EXPECT_EQ(fromMinutes.Series[k].Max, fromSamples.Series[k].Max) << columns;
      EXPECT_EQ(fromMinutes.Series[k].Joined, fromSamples.Series[k].Joined) << columns;
    }
  }
}

}  // namespace zornik::test
