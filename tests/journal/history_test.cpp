// The readings' history: its records (a damaged one refused), the minutes made from samples, and
// the files on real folders: a record cut short, a damaged file, a full disk, a killed writer,
// and 400 days made with a fake clock within the size bound, keeping what they must.
#include <gtest/gtest.h>

#include <map>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#endif

#include "journal/History.h"

namespace zornik::test {
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kDay0 = 1'780'000'000'000 / kMsPerDay * kMsPerDay;  // a UTC midnight
constexpr std::uint8_t kMains = 0x01;
constexpr std::uint8_t kOnBattery = 0x40;

HistorySample Sample(std::int64_t utcMs, float battery, std::uint8_t bits = kMains,
                     std::uint8_t flags = kSampleTemperature) {
  HistorySample s;
  s.UtcMs = utcMs;
  s.Port = 1;
  s.Address = 1;
  s.StatusBits = bits;
  s.Flags = flags;
  s.Values = {battery, 27.5F, 1.25F, 80.0F, 25.5F};
  return s;
}

// Minutes equal but for the rounding of a mean merged from two records.
void ExpectSameMinutes(const std::vector<HistoryMinute>& got,
                       const std::vector<HistoryMinute>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    HistoryMinute a = got[k];
    for (std::size_t s = 0; s < a.Mean.size(); ++s) {
      EXPECT_NEAR(a.Mean[s], expected[k].Mean[s], 1e-4) << "minute " << k << " series " << s;
      a.Mean[s] = expected[k].Mean[s];
    }
    EXPECT_EQ(a, expected[k]) << "minute " << k;
  }
}

class HistoryDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const auto candidate =
          fs::temp_directory_path() / ("zornik-history-" + std::to_string(random()));
      if (fs::create_directory(candidate)) {
        dir_ = candidate;
      }
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path File(std::int64_t utcMs, const char* suffix) const {
    return dir_ / (UtcDayName(utcMs) + suffix);
  }
  std::uintmax_t FolderBytes() const {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      bytes += entry.file_size();
    }
    return bytes;
  }
  fs::path dir_;
};

}  // namespace

TEST(HistoryRecord, RoundTripsAndRefusesAnyDamagedByte) {
  HistorySample sample = Sample(kDay0 + 1234, 24.75F, kOnBattery | 0x08);
  sample.Values[4] = -127.0F;
  const std::string bytes = EncodeSample(sample);
  ASSERT_EQ(bytes.size(), kSampleRecordSize);
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  EXPECT_EQ(DecodeSample(std::span(data, bytes.size())), sample);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::string damaged = bytes;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x10);
    EXPECT_FALSE(DecodeSample(
        std::span(reinterpret_cast<const std::uint8_t*>(damaged.data()), bytes.size())))
        << "byte " << i;
  }
  HistoryMinute minute;
  minute.UtcMs = kDay0;
  minute.Port = 3;
  minute.Address = 247;
  minute.Count = 60;
  minute.Min = {1, 2, 3, 4, 5};
  minute.Mean = {6, 7, 8, 9, 10};
  minute.Max = {11, 12, 13, 14, 15};
  const std::string minuteBytes = EncodeMinute(minute);
  ASSERT_EQ(minuteBytes.size(), kMinuteRecordSize);
  EXPECT_EQ(DecodeMinute(std::span(reinterpret_cast<const std::uint8_t*>(minuteBytes.data()),
                                   minuteBytes.size())),
            minute);
}

TEST(HistoryRecord, DayNames) {
  EXPECT_EQ(UtcDayName(0), "1970-01-01");
  EXPECT_EQ(UtcDayName(-1), "1969-12-31");
  EXPECT_EQ(UtcDayName(951'782'400'000), "2000-02-29");
  EXPECT_EQ(UtcDayStart("2000-02-29"), 951'782'400'000);
  EXPECT_EQ(UtcDayStart(UtcDayName(kDay0 + 5)), kDay0);
  for (const char* bad : {"2000-02-30", "2000-2-29", "2000-02-2x", "", "events.csv"}) {
    EXPECT_FALSE(UtcDayStart(bad)) << bad;
  }
}

// The minutes made from samples against the minimum, mean and maximum taken here from the raw
// values: across a minute's edge, a device change, a temperature missing in some samples.
TEST(HistoryMinutes, EqualTheRawData) {
  std::vector<HistorySample> samples;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> volts(20.0F, 28.0F);
  for (int i = 0; i < 200; ++i) {
    const std::int64_t t = kDay0 + 30'000 + i * 1000LL;  // starts half a minute in
    HistorySample s = Sample(t, volts(random), i % 7 == 0 ? kOnBattery : kMains,
                             i % 3 == 0 ? 0 : kSampleTemperature);
    s.Values[4] = volts(random);
    if (i >= 150) {
      s.Address = 2;  // another device from the 150th sample, mid-minute
    }
    samples.push_back(s);
  }
  const auto minutes = AggregateMinutes(samples);
  // Minutes: [30 s..60 s) of the first, 1, 2, then 3 split between devices 1 and 2.
  std::vector<HistoryMinute> expected;
  for (const HistorySample& s : samples) {
    const std::int64_t m = s.UtcMs / kMsPerMinute * kMsPerMinute;
    if (expected.empty() || expected.back().UtcMs != m || expected.back().Address != s.Address) {
      expected.push_back({});
      expected.back().UtcMs = m;
      expected.back().Address = s.Address;
    }
  }
  ASSERT_EQ(minutes.size(), expected.size());
  for (std::size_t k = 0; k < minutes.size(); ++k) {
    const HistoryMinute& got = minutes[k];
    EXPECT_EQ(got.UtcMs, expected[k].UtcMs);
    EXPECT_EQ(got.Address, expected[k].Address);
    std::vector<const HistorySample*> in;
    for (const HistorySample& s : samples) {
      if (s.UtcMs / kMsPerMinute * kMsPerMinute == got.UtcMs && s.Address == got.Address) {
        in.push_back(&s);
      }
    }
    EXPECT_EQ(got.Count, in.size());
    std::uint8_t any = 0;
    std::uint8_t all = 0xFF;
    for (const HistorySample* s : in) {
      any |= s->StatusBits;
      all &= s->StatusBits;
    }
    EXPECT_EQ(got.BitsAny, any);
    EXPECT_EQ(got.BitsAll, all);
    for (int series = 0; series < kHistorySeriesCount; ++series) {
      const auto i = static_cast<std::size_t>(series);
      float lo = std::numeric_limits<float>::infinity();
      float hi = -lo;
      double sum = 0;
      int n = 0;
      for (const HistorySample* s : in) {
        if (series == kTemperatureC && (s->Flags & kSampleTemperature) == 0) {
          continue;
        }
        lo = std::min(lo, s->Values[i]);
        hi = std::max(hi, s->Values[i]);
        sum += s->Values[i];
        ++n;
      }
      if (series == kTemperatureC) {
        EXPECT_EQ(got.TemperatureCount, n);
      }
      if (n == 0) {
        continue;
      }
      EXPECT_EQ(got.Min[i], lo) << "minute " << k << " series " << series;
      EXPECT_EQ(got.Max[i], hi) << "minute " << k << " series " << series;
      EXPECT_NEAR(got.Mean[i], sum / n, 1e-4) << "minute " << k << " series " << series;
    }
  }
}

TEST_F(HistoryDir, WrittenOnceTheyWaitedASecondAndReadBack) {
  HistoryWriter writer(dir_);
  std::vector<HistorySample> written;
  for (int i = 0; i < 125; ++i) {
    written.push_back(Sample(kDay0 - 60'000 + i * 1000LL, 24.0F + static_cast<float>(i) / 100));
    writer.Add(written.back(), i * 1000LL);
    // Nothing waits longer than the flush time: what a kill loses.
    const auto onDisk = ReadSamples(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay).Records;
    EXPECT_GE(onDisk.size() + 1, written.size() - 1) << "sample " << i;
  }
  writer.Close(200'000);
  const auto read = ReadSamples(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay);
  EXPECT_EQ(read.Records, written);  // across the day's edge: two files
  EXPECT_EQ(read.Skipped, 0U);
  EXPECT_TRUE(fs::exists(File(kDay0 - 1, ".sec")));
  EXPECT_TRUE(fs::exists(File(kDay0, ".sec")));
  EXPECT_EQ(ReadMinutes(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay).Records,
            AggregateMinutes(written));
  // A device asked for alone.
  EXPECT_TRUE(
      ReadSamples(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay, HistoryDevice{1, 2}).Records.empty());
  EXPECT_EQ(NewestSample(dir_), written.back());
}

// Several units on one line: their samples come interleaved, and each keeps one minute record per
// minute, equal to its own raw data's.
TEST_F(HistoryDir, InterleavedUnitsKeepAMinuteEach) {
  HistoryWriter writer(dir_);
  std::map<std::uint8_t, std::vector<HistorySample>> written;
  for (int i = 0; i < 150; ++i) {
    for (const std::uint8_t unit : {1, 2, 7}) {
      HistorySample s = Sample(kDay0 + i * 1000LL + unit, 24.0F + static_cast<float>(unit + i));
      s.Address = unit;
      written[unit].push_back(s);
      writer.Add(s, i * 1000LL);
    }
  }
  writer.Close(200'000);
  for (const auto& [unit, samples] : written) {
    SCOPED_TRACE(int{unit});
    const auto minutes = ReadMinutes(dir_, kDay0, kDay0 + kMsPerDay, HistoryDevice{1, unit});
    EXPECT_EQ(minutes.Records.size(), 3U);
    ExpectSameMinutes(minutes.Records, AggregateMinutes(samples));
  }
}

// A killed program leaves its last record cut short: reading skips it, and the next program's
// records start on a record's boundary and all read back.
TEST_F(HistoryDir, RecordCutShortIsSkippedAndWrittenPast) {
  std::vector<HistorySample> written;
  {
    HistoryWriter writer(dir_);
    for (int i = 0; i < 10; ++i) {
      written.push_back(Sample(kDay0 + i * 1000LL, 25.0F));
      writer.Add(written.back(), i * 1000LL);
    }
    writer.Close(10'000);
  }
  const std::string half = EncodeSample(Sample(kDay0 + 10'000, 99.0F)).substr(0, 20);
  std::ofstream(File(kDay0, ".sec"), std::ios::binary | std::ios::app) << half;
  auto read = ReadSamples(dir_, kDay0, kDay0 + kMsPerDay);
  EXPECT_EQ(read.Records, written);
  EXPECT_EQ(read.Skipped, 1U);
  {
    HistoryWriter writer(dir_);
    for (int i = 11; i < 15; ++i) {
      written.push_back(Sample(kDay0 + i * 1000LL, 26.0F));
      writer.Add(written.back(), i * 1000LL);
    }
    writer.Close(20'000);
  }
  read = ReadSamples(dir_, kDay0, kDay0 + kMsPerDay);
  EXPECT_EQ(read.Records, written);
  EXPECT_EQ(read.Skipped, 0U);
  // The minute both programs kept reads as one.
  ExpectSameMinutes(ReadMinutes(dir_, kDay0, kDay0 + kMsPerDay).Records, AggregateMinutes(written));
}

// A program killed before it wrote its minutes: the next one makes them again from the
// per-second records, so the minutes equal the raw data's.
TEST_F(HistoryDir, MinutesOfAKilledProgramAreMadeAgain) {
  std::vector<HistorySample> written;
  {
    HistoryWriter killed(dir_);  // never closed: what it held in memory is lost
    for (int i = 0; i < 150; ++i) {
      written.push_back(Sample(kDay0 + i * 1000LL, 20.0F + static_cast<float>(i % 9)));
      killed.Add(written.back(), i * 1000LL);
    }
    written.resize(ReadSamples(dir_, kDay0, kDay0 + kMsPerDay).Records.size());
  }
  HistoryWriter next(dir_);
  for (int i = 200; i < 300; ++i) {
    written.push_back(Sample(kDay0 + i * 1000LL, 22.0F));
    next.Add(written.back(), i * 1000LL);
  }
  next.Close(400'000);
  ExpectSameMinutes(ReadMinutes(dir_, kDay0, kDay0 + kMsPerDay).Records, AggregateMinutes(written));
}

// The system's clock set back by a minute while recording: the samples read back in time order.
TEST_F(HistoryDir, ClockSetBackReadsInTimeOrder) {
  HistoryWriter writer(dir_);
  std::vector<std::int64_t> times;
  for (int i = 0; i < 10; ++i) {
    times.push_back(kDay0 + 120'000 + (i < 5 ? i : i - 65) * 1000LL);
    writer.Add(Sample(times.back(), 25.0F), i * 1000LL);
  }
  writer.Close(10'000);
  std::sort(times.begin(), times.end());
  std::vector<std::int64_t> read;
  for (const HistorySample& s : ReadSamples(dir_, kDay0, kDay0 + kMsPerDay).Records) {
    read.push_back(s.UtcMs);
  }
  EXPECT_EQ(read, times);
}

TEST_F(HistoryDir, DamagedRecordsAndFilesAreSkippedAndSaidOnce) {
  std::vector<HistorySample> written;
  {
    HistoryWriter writer(dir_);
    for (int i = 0; i < 5; ++i) {
      written.push_back(Sample(kDay0 + i * 1000LL, 25.0F));
      writer.Add(written.back(), i * 1000LL);
    }
    writer.Close(5000);
  }
  {
    std::fstream file(File(kDay0, ".sec"), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(kHistoryHeaderSize + 2 * kSampleRecordSize + 5));
    file.put('\x7F');
  }
  auto read = ReadSamples(dir_, kDay0, kDay0 + kMsPerDay);
  EXPECT_EQ(read.Skipped, 1U);
  EXPECT_EQ(read.Records.size(), 4U);

  // A file whose start is no history file: read as nothing, set aside by the writer (said once),
  // and the day goes on in a new file.
  std::ofstream(File(kDay0 + kMsPerDay, ".sec"), std::ios::binary) << "not a history file at all";
  EXPECT_EQ(ReadSamples(dir_, kDay0 + kMsPerDay, kDay0 + 2 * kMsPerDay).Skipped, 1U);
  // Said as a notice that passes, not as a problem that stays while writing works; a second
  // damage the same day is set aside under a name of its own, the first one kept.
  const std::string day = UtcDayName(kDay0 + kMsPerDay);
  for (int run = 0; run < 2; ++run) {
    int problems = 0;
    std::vector<std::string> setAside;
    HistoryWriter writer(
        dir_, {}, [&](const std::string&) { ++problems; }, {},
        [&](const std::string& file, const std::string& aside) {
          setAside.push_back(file + " " + aside);
        });
    for (int i = 0; i < 5; ++i) {
      writer.Add(Sample(kDay0 + kMsPerDay + i * 1000LL, 25.0F), 10'000 + i * 1000LL);
    }
    writer.Close(20'000);
    EXPECT_EQ(problems, 0);
    EXPECT_FALSE(writer.Failing());
    const std::string aside = run == 0 ? ".sec.damaged" : ".sec.damaged-2";
    EXPECT_EQ(setAside, std::vector<std::string>{day + ".sec " + day + aside});
    EXPECT_EQ(ReadSamples(dir_, kDay0 + kMsPerDay, kDay0 + 2 * kMsPerDay).Records.size(), 5U);
    std::ofstream(File(kDay0 + kMsPerDay, ".sec"), std::ios::binary) << "damaged again " << run;
  }
  EXPECT_EQ(std::ifstream(dir_ / (day + ".sec.damaged"), std::ios::binary).get(), 'n');
  EXPECT_EQ(std::ifstream(dir_ / (day + ".sec.damaged-2"), std::ios::binary).get(), 'd');
}

// The clock wrong for a moment (one reply stamped ahead or behind, then the right time again)
// prunes nothing: seven days of per-second and per-minute files stay. Only the system clock's day,
// once it has held, prunes, and then only what is older than the limits keep.
TEST_F(HistoryDir, AWrongClockForAMomentPrunesNothing) {
  const std::int64_t jumps[] = {9 * kMsPerDay, 420 * kMsPerDay, -30 * kMsPerDay};
  for (const std::int64_t jump : jumps) {
    SCOPED_TRACE(jump / kMsPerDay);
    const fs::path folder = dir_ / std::to_string(jump / kMsPerDay);
    const auto file = [&folder](std::int64_t utcMs, const char* suffix) {
      return folder / (UtcDayName(utcMs) + suffix);
    };
    HistoryWriter writer(folder);
    std::int64_t steady = 0;
    const std::int64_t from = kDay0 - 6 * kMsPerDay;
    for (std::int64_t t = from; t < kDay0 + 3'600'000; t += 600'000, steady += 600'000) {
      writer.Tick(steady, t);
      writer.Add(Sample(t, 25.0F), steady);
    }
    const std::int64_t now = kDay0 + 3'600'000;
    writer.Tick(steady, now + jump);  // the system's clock too, for a moment
    writer.Add(Sample(now + jump, 25.0F), steady);
    for (int i = 1; i <= 20; ++i) {  // then right again, for 20 minutes
      steady += 60'000;
      writer.Tick(steady, now + i * 60'000LL);
      writer.Add(Sample(now + i * 60'000LL, 25.0F), steady);
    }
    writer.Close(steady);
    for (std::int64_t day = from; day <= kDay0; day += kMsPerDay) {
      EXPECT_TRUE(fs::exists(file(day, ".sec"))) << UtcDayName(day);
      EXPECT_TRUE(fs::exists(file(day, ".min"))) << UtcDayName(day);
    }
  }
}

// A day file that cannot be written (here a device in its place) holds back only its own records:
// the other day's samples and minutes are written meanwhile, and the held ones once it can be.
TEST_F(HistoryDir, AFailingDayFileHoldsBackOnlyItsOwnRecords) {
  fs::create_directory(File(kDay0 - kMsPerDay, ".min"));  // a folder named like yesterday's minutes
  std::vector<std::string> said;
  int recovered = 0;
  HistoryWriter writer(
      dir_, {}, [&](const std::string& why) { said.push_back(why); }, [&] { ++recovered; });
  std::vector<HistorySample> written;
  std::int64_t steady = 0;
  for (std::int64_t t = kDay0 - 120'000; t < kDay0 + 600'000; t += 1000, steady += 1000) {
    written.push_back(Sample(t, 25.0F));
    writer.Add(written.back(), steady);
    writer.Tick(steady, t);
  }
  EXPECT_TRUE(writer.Failing());
  ASSERT_EQ(said.size(), 1U);
  EXPECT_NE(said[0].find(UtcDayName(kDay0 - kMsPerDay) + ".min"), std::string::npos) << said[0];
  // Everything but yesterday's minutes is on disk, a second behind at most.
  EXPECT_GE(ReadSamples(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay).Records.size(),
            written.size() - 2);
  EXPECT_EQ(ReadMinutes(dir_, kDay0, kDay0 + kMsPerDay).Records.size(), 9U);
  EXPECT_TRUE(ReadMinutes(dir_, kDay0 - kMsPerDay, kDay0).Records.empty());
  fs::remove(File(kDay0 - kMsPerDay, ".min"));
  writer.Tick(steady + 10'000, kDay0 + 610'000);
  EXPECT_FALSE(writer.Failing());
  EXPECT_EQ(recovered, 1);
  writer.Close(steady + 20'000);
  EXPECT_EQ(ReadSamples(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay).Records, written);
  EXPECT_EQ(ReadMinutes(dir_, kDay0 - kMsPerDay, kDay0 + kMsPerDay).Records,
            AggregateMinutes(written));
}

// Anything but a regular file named like a day file is read as nothing, never waited on, and
// never written into.
TEST_F(HistoryDir, OddFilesNamedLikeDayFilesAreNoHistory) {
  fs::create_directory(File(kDay0, ".sec"));
#ifndef _WIN32
  ASSERT_EQ(::mkfifo(File(kDay0 + kMsPerDay, ".sec").c_str(), 0600), 0);
#endif
  const auto read = ReadSamples(dir_, kDay0, kDay0 + 2 * kMsPerDay);
  EXPECT_TRUE(read.Records.empty());
  EXPECT_FALSE(NewestSample(dir_).has_value());
  EXPECT_TRUE(ReadSampleFileFrom(dir_, kDay0, 0).Records.empty());
  EXPECT_TRUE(ReadSampleFileFrom(dir_, kDay0 + kMsPerDay, 0).Records.empty());
  HistoryWriter writer(dir_);
  writer.Add(Sample(kDay0, 25.0F), 0);  // into the folder: refused
#ifndef _WIN32
  writer.Add(Sample(kDay0 + kMsPerDay, 25.0F), 0);  // into the FIFO: refused, not waited on
#endif
  writer.Close(1000);
  EXPECT_TRUE(writer.Failing());
  EXPECT_TRUE(fs::is_directory(File(kDay0, ".sec")));
}

// The minutes of a program killed days ago are made again from its seconds, however many days
// lie between it and the next start (within the days the seconds are kept).
TEST_F(HistoryDir, MinutesOfAProgramKilledDaysAgoAreMadeAgain) {
  std::vector<HistorySample> written;
  {
    HistoryWriter killed(dir_);
    for (int i = 0; i < 150; ++i) {
      written.push_back(Sample(kDay0 - 3 * kMsPerDay + i * 1000LL, 20.0F + (i % 5)));
      killed.Add(written.back(), i * 1000LL);
    }
    written.resize(ReadSamples(dir_, kDay0 - 4 * kMsPerDay, kDay0).Records.size());
  }
  HistoryWriter next(dir_);
  next.Add(Sample(kDay0 + 5000, 22.0F), 0);
  next.Close(1000);
  ExpectSameMinutes(ReadMinutes(dir_, kDay0 - 4 * kMsPerDay, kDay0).Records,
                    AggregateMinutes(written));
}

#ifndef _WIN32
// A full disk (the day's file is /dev/full): said once, the samples kept in memory and tried
// every RetryMs, all of them written once the disk takes them again; the monitor goes on.
TEST_F(HistoryDir, FullDiskIsSaidOnceAndCaughtUp) {
  fs::create_symlink("/dev/full", File(kDay0, ".sec"));
  int problems = 0;
  int recoveries = 0;
  HistoryLimits limits;
  limits.RetryMs = 10'000;
  HistoryWriter writer(
      dir_, limits, [&](const std::string&) { ++problems; }, [&] { ++recoveries; });
  std::vector<HistorySample> written;
  for (int i = 0; i < 30; ++i) {
    written.push_back(Sample(kDay0 + i * 1000LL, 25.0F));
    writer.Add(written.back(), i * 1000LL);
  }
  EXPECT_TRUE(writer.Failing());
  EXPECT_EQ(problems, 1);
  EXPECT_NE(writer.Problem().find(UtcDayName(kDay0)), std::string::npos) << writer.Problem();
  fs::remove(File(kDay0, ".sec"));
  for (int i = 30; i < 45; ++i) {
    written.push_back(Sample(kDay0 + i * 1000LL, 25.0F));
    writer.Add(written.back(), i * 1000LL);
  }
  EXPECT_FALSE(writer.Failing());
  EXPECT_EQ(recoveries, 1);
  writer.Close(50'000);
  EXPECT_EQ(ReadSamples(dir_, kDay0, kDay0 + kMsPerDay).Records, written);
  EXPECT_EQ(problems, 1);
}

// A writer on the real clock killed with SIGKILL: the newest sample on disk is at most 2 s older
// than the kill.
TEST_F(HistoryDir, KillNineLosesAtMostTwoSeconds) {
  using namespace std::chrono;
  const auto utcNow = [] {
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  };
  const auto steadyNow = [] {
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HistoryWriter writer(dir_);
    for (;;) {  // the device's pace: a reply every 250 ms, the program's tick between
      writer.Add(Sample(utcNow(), 25.0F), steadyNow());
      std::this_thread::sleep_for(milliseconds(125));
      writer.Tick(steadyNow(), utcNow());
      std::this_thread::sleep_for(milliseconds(125));
    }
  }
  const auto deadline = steady_clock::now() + seconds(20);
  while (steady_clock::now() < deadline &&
         ReadSamples(dir_, utcNow() - kMsPerDay, utcNow() + 1000).Records.size() < 12) {
    std::this_thread::sleep_for(milliseconds(20));
  }
  std::this_thread::sleep_for(milliseconds(std::random_device{}() % 1000));  // any moment
  const std::int64_t killedAt = utcNow();
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  const auto newest = NewestSample(dir_);
  ASSERT_TRUE(newest);
  EXPECT_LE(killedAt - newest->UtcMs, 2000);
}
#endif

// 400 days of one device on a fake clock: every second of the last 8 days, one sample a minute
// before (the per-minute files are as full as they get either way). The folder stays within
// 200 MB, per-second files older than 8 days are gone, and every day's minutes are kept.
TEST_F(HistoryDir, FourHundredDaysStayWithinTheBound) {
  HistoryLimits limits;
  limits.SyncMs = kMsPerDay;  // a year in a few seconds: no disk would sync it every 5 s,
  limits.FlushMs = 600'000;   // nor write it every second
  HistoryWriter writer(dir_, limits);
  constexpr int kDays = 400;
  const std::int64_t start = kDay0 - (kDays - 1) * kMsPerDay;
  const std::int64_t denseFrom = kDay0 - 7 * kMsPerDay;
  std::int64_t steady = 0;
  for (std::int64_t t = start; t < kDay0 + kMsPerDay; t += t < denseFrom ? 60'000 : 1000) {
    writer.Add(Sample(t, 24.0F + static_cast<float>(t % 7)), steady);
    writer.Tick(steady, t);  // the system's clock agrees with the samples'
    steady += t < denseFrom ? 60'000 : 1000;
  }
  writer.Close(steady);
  EXPECT_LE(FolderBytes(), 200U * 1000 * 1000);
  for (int day = 0; day < kDays; ++day) {
    const std::int64_t dayMs = start + day * kMsPerDay;
    EXPECT_EQ(fs::exists(File(dayMs, ".sec")), dayMs >= denseFrom) << UtcDayName(dayMs);
    ASSERT_TRUE(fs::exists(File(dayMs, ".min"))) << UtcDayName(dayMs);
  }
  EXPECT_EQ(ReadSamples(dir_, denseFrom, kDay0 + kMsPerDay).Records.size(), 8U * 86400);
  const auto minutes = ReadMinutes(dir_, start, kDay0 + kMsPerDay).Records;
  EXPECT_EQ(minutes.size(), static_cast<std::size_t>(kDays) * 1440);
  EXPECT_EQ(minutes.back().Count, 60);
}

// A day file read on from where the read before stopped: only the records appended since, a
// record being written left for the next read, and a file made anew shorter read from its start.
TEST_F(HistoryDir, FileReadOnFromWhereItStopped) {
  std::vector<HistorySample> written;
  const auto write = [&](int from, int to, std::int64_t steady) {
    HistoryWriter writer(dir_);
    for (int i = from; i < to; ++i) {
      written.push_back(Sample(kDay0 + i * 1000LL, 25.0F + static_cast<float>(i)));
      writer.Add(written.back(), steady + i * 1000LL);
    }
    writer.Close(steady + to * 1000LL);
  };
  write(0, 10, 0);
  auto read = ReadSampleFileFrom(dir_, kDay0, 0);
  EXPECT_EQ(read.Records, written);
  EXPECT_EQ(read.End, kHistoryHeaderSize + 10 * kSampleRecordSize);
  EXPECT_FALSE(read.CutShort || read.Restarted);
  write(10, 15, 100'000);
  read = ReadSampleFileFrom(dir_, kDay0, read.End);
  EXPECT_EQ(read.Records, std::vector(written.begin() + 10, written.end()));
  std::ofstream(File(kDay0, ".sec"), std::ios::binary | std::ios::app)
      << EncodeSample(Sample(kDay0 + 15'000, 99.0F)).substr(0, 20);
  const std::uintmax_t end = read.End;
  read = ReadSampleFileFrom(dir_, kDay0, end);
  EXPECT_TRUE(read.Records.empty());
  EXPECT_TRUE(read.CutShort);
  EXPECT_EQ(read.End, end);
  // The per-minute file of the same day: the minute as each program kept it, apart.
  const auto minutes = ReadMinuteFileFrom(dir_, kDay0, 0);
  ASSERT_EQ(minutes.Records.size(), 2U);
  EXPECT_EQ(minutes.Records[0].Count, 10);
  EXPECT_EQ(minutes.Records[1].Count, 5);
  // Made anew, shorter: read from its start.
  fs::remove(File(kDay0, ".sec"));
  written.clear();
  write(20, 22, 200'000);
  read = ReadSampleFileFrom(dir_, kDay0, end);
  EXPECT_TRUE(read.Restarted);
  EXPECT_EQ(read.Records, written);
  // Not a history file: one skipped, nothing read.
  std::ofstream(File(kDay0, ".sec"), std::ios::binary | std::ios::trunc) << "not history";
  read = ReadSampleFileFrom(dir_, kDay0, 0);
  EXPECT_TRUE(read.Records.empty());
  EXPECT_EQ(read.Skipped, 1U);
  EXPECT_EQ(read.End, 0U);
}

}  // namespace zornik::test
