// The history's recording cost per accepted register reply, into a real folder: one reply a
// second (the poll's pace), so each reply's share of the file appends (one a second or so, under
// the folder's lock) and of the minute records is in the figure, and so is the sync to the disk:
// every 5 s on mains (argument 0), at every write on battery (argument 1). The aim on mains is
// 50 us of CPU per reply at most (measured: about 30, of which the sync takes about 20 and the
// folder's lock a few; 6 before either), a few thousandths of a percent of a core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "journal/History.h"
#include "recording/HistoryRecorder.h"
#include "recording/NewsLine.h"

namespace {

namespace fs = std::filesystem;

class BenchClock : public zornik::JournalClock {
 public:
  std::int64_t now = 0;
  std::int64_t SteadyMs() override { return now; }
  std::int64_t UtcMs() override { return 1'800'000'000'000 + now; }
  int OffsetMinutes(std::int64_t) override { return 0; }
};

void BM_HistoryRecordPerReply(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() /
                       ("zornik-bench-history-" + std::to_string(std::random_device{}()));
  {
    BenchClock clock;
    zornik::HistoryWriter writer(dir);
    zornik::HistoryRecorder recorder(clock, writer);
    zornik::NewsLine news(clock);
    news.Add(recorder);
    recorder.Start(0);
    news.Tell(zornik::News::Chosen(1, 0, 9600));
    zornik::DeviceState device;
    device.BatteryVoltage = 24.75F;
    device.SupplyVoltage = 27.6F;
    device.ChargeCurrent = 1.2F;
    device.ChargePercent = 60.0F;
    device.Temperature = 25.0F;
    device.StatusBits = state.range(0) == 0 ? 0x0D : 0x48;
    for (auto _ : state) {
      clock.now += 1000;
      device.BatteryVoltage += 0.001F;
      news.Tell(zornik::News::Registers(device));
      news.Drain();
    }
    recorder.Stop();
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_HistoryRecordPerReply)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
