// The history recorder behind the news line: which samples follow a break (a gap on the plot),
// the readings a sample keeps, and everything written at the stop. The samples go through a real
// writer into a temporary folder and are read back from it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "journal/History.h"
#include "recording/HistoryRecorder.h"
#include "tests/common/TempDir.h"
#include "tests/recording/FakeJournalClock.h"
#include "tests/recording/NewsDesk.h"

namespace zornik::test {
namespace fs = std::filesystem;

namespace {

DeviceState Reply(float battery, std::uint8_t bits) {
  DeviceState state;
  state.BatteryVoltage = battery;
  state.SupplyVoltage = 27.6F;
  state.ChargeCurrent = 1.5F;
  state.ChargePercent = 87.0F;
  state.Temperature = 23.5F;
  state.StatusBits = bits;
  return state;
}

// Steps, one letter each, a number of milliseconds before a letter advancing the clock:
// c device chosen, r register reply, s status reply, l line lost, n scan, w setting write sent.
// Gives, per sample written, 'b' for one that follows a break and '.' for the others.
std::string Breaks(const std::string& steps) {
  TempDir dir;
  FakeJournalClock clock;
  HistoryWriter writer(dir.path());
  NewsDesk<HistoryRecorder> recorder(clock, writer);
  recorder.Start(0);
  std::int64_t wait = 0;
  for (char c : steps) {
    if (c >= '0' && c <= '9') {
      wait = wait * 10 + (c - '0');
      continue;
    }
    clock.now += wait;
    wait = 0;
    switch (c) {
      case 'c':
        recorder.DeviceChosen(1, 0, 9600);
        break;
      case 'r':
        recorder.RegisterAccepted(Reply(25.0F, kBitMains));
        break;
      case 's':
        recorder.StatusAccepted(1);
        break;
      case 'l':
        recorder.LineLost();
        break;
      case 'n':
        recorder.ScanStarted();
        break;
      case 'w':
        recorder.SettingWritten(SettingKind::kBuzzer, 0, 1, true);
        break;
      default:
        break;
    }
  }
  recorder.Stop();
  std::string marks;
  const std::int64_t t0 = 1'800'000'000'000;
  for (const HistorySample& s : ReadSamples(dir.path(), t0, t0 + kMsPerDay).Records) {
    marks += (s.Flags & kSampleAfterBreak) != 0 ? 'b' : '.';
  }
  return marks;
}

}  // namespace

TEST(HistoryRecorder, BreaksWhereTheLinkWasNot) {
  const struct {
    const char* steps;
    const char* breaks;
  } cases[] = {
      {"cr1000r1000r", "b.."},        // the first after a choice
      {"cr1000r2001r1000r", "b.b."},  // more than 2 s without an answer
      {"cr1000r1999r", "b.."},        // just under 2 s: still the link
      {"cr1000r2000r", "b.b"},        // 2 s exactly: the link's timeout, as the journal has it
      {"cr1000s1000s1000r", "b."},    // status replies keep the link
      {"cr1900w1900r", "b."},         // a write that went out holds the poll back
      {"cr500l500r500r", "bb."},      // a lost line
      {"cr500n500c500r", "bb"},       // a scan, then a new choice
      {"cr3000s500r", "bb"},          // a status answer after the silence: still a gap
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Breaks(c.steps), c.breaks) << c.steps;
  }
}

TEST(HistoryRecorder, SampleKeepsTheReadingsAndTheTemperatureOnlyWithTheSensor) {
  const DeviceState withSensor = Reply(24.5F, kBitMains | kBitSensor);
  const HistorySample a = SampleOf(withSensor, 1234, 2, 7, false);
  EXPECT_EQ(a.UtcMs, 1234);
  EXPECT_EQ(a.Port, 3);  // COM3
  EXPECT_EQ(a.Address, 7);
  EXPECT_EQ(a.StatusBits, kBitMains | kBitSensor);
  EXPECT_EQ(a.Flags, kSampleTemperature);
  EXPECT_EQ(a.Values, (std::array<float, 5>{24.5F, 27.6F, 1.5F, 87.0F, 23.5F}));
  const HistorySample b = SampleOf(Reply(24.5F, kBitMains), 1234, 0, 1, true);
  EXPECT_EQ(b.Flags, kSampleAfterBreak);
  EXPECT_EQ(b.Values[kTemperatureC], 0.0F);
}

TEST(HistoryRecorder, StopWritesAllAndRecordsNothingAfter) {
  TempDir dir;
  FakeJournalClock clock;
  HistoryWriter writer(dir.path());
  NewsDesk<HistoryRecorder> recorder(clock, writer);
  recorder.Start(0);
  recorder.DeviceChosen(1, 0, 9600);
  for (int i = 0; i < 3; ++i) {
    clock.now += 300;
    recorder.RegisterAccepted(Reply(25.0F, kBitMains));
  }
  const std::int64_t t0 = 1'800'000'000'000;
  EXPECT_EQ(ReadSamples(dir.path(), t0, t0 + kMsPerDay).Records.size(), 0U);  // < 1 s waited
  recorder.Stop();
  recorder.RegisterAccepted(Reply(25.0F, kBitMains));
  recorder.Stop();
  EXPECT_EQ(ReadSamples(dir.path(), t0, t0 + kMsPerDay).Records.size(), 3U);
  EXPECT_EQ(ReadMinutes(dir.path(), t0, t0 + kMsPerDay).Records.size(), 1U);
}

}  // namespace zornik::test
