// The history window's plot on a year of one device's history, made once by the writer on a fake
// clock (every second of the year through HistoryWriter: the last 8 days kept per second, the
// year per minute) into $ZORNIK_BENCH_HISTORY or the temporary folder's zornik-bench-history-year
// (kept for the next run). A day's outage of 30 min and every third day 10 min without link.
// Drawn: the plot brought down to its pixel columns and painted into an image 1200 x 700, the
// data in memory (the window reads it on its reader thread, timed apart in BM_Read*). Aims: 24 h
// <= 50 ms, 30 d and 1 year <= 100 ms, a pan or zoom step at 24 h <= 16 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "journal/History.h"
#include "ui/Look.h"
#include "ui/history/HistoryWindow.h"

namespace {

using namespace zornik;
namespace fs = std::filesystem;

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
// 2026-12-16T00:00:00Z: the end of the year made.
constexpr std::int64_t kEnd = 20803LL * kDay;
constexpr std::int64_t kStart = kEnd - 365 * kDay;

fs::path DataFolder() {
  if (const char* dir = std::getenv("ZORNIK_BENCH_HISTORY"); dir != nullptr && *dir != '\0') {
    return dir;
  }
  return fs::temp_directory_path() / "zornik-bench-history-year";
}

void MakeYear(const fs::path& data) {
  const fs::path stamp = data / "made";
  if (fs::exists(stamp)) {
    return;
  }
  fs::remove_all(data);
  QElapsedTimer timer;
  timer.start();
  HistoryWriter writer(data / kHistoryFolderName);
  std::int64_t steady = 0;
  bool afterGap = true;
  for (std::int64_t t = kStart; t < kEnd; t += 1000, steady += 1000) {
    const std::int64_t day = (t - kStart) / kDay;
    const std::int64_t inDay = (t - kStart) % kDay;
    if (day % 3 == 0 && inDay >= 14 * kHour && inDay < 14 * kHour + 600'000) {
      afterGap = true;
      continue;
    }
    const bool outage = inDay >= 3 * kHour && inDay < 3 * kHour + 1'800'000;
    const double phase = static_cast<double>(inDay) / kDay * 6.283185307;
    HistorySample s;
    s.UtcMs = t;
    s.Port = 1;
    s.Address = 1;
    s.StatusBits = outage ? 0x48 : 0x0D;
    s.Flags = static_cast<std::uint8_t>(kSampleTemperature | (afterGap ? kSampleAfterBreak : 0));
    const float battery = outage
                              ? 25.5F - static_cast<float>(inDay - 3 * kHour) / 1'800'000.0F * 2.0F
                              : 27.0F + 0.2F * static_cast<float>(std::sin(phase * 50));
    s.Values = {battery, outage ? 0.0F : 27.6F + 0.1F * static_cast<float>(std::sin(phase * 7)),
                outage ? 0.0F : 1.2F + 0.3F * static_cast<float>(std::cos(phase * 3)),
                outage ? 90.0F - static_cast<float>(inDay - 3 * kHour) / 60'000.0F : 95.0F,
                22.0F + 5.0F * static_cast<float>(std::sin(phase))};
    writer.Add(s, steady);
    afterGap = false;
  }
  writer.Close(steady);
  std::ofstream(stamp) << "made\n";
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(data / kHistoryFolderName)) {
    bytes += entry.file_size();
  }
  std::fprintf(stderr, "a year of history made in %.1f s: %.1f MB in %s\n",
               static_cast<double>(timer.elapsed()) / 1000, static_cast<double>(bytes) / 1e6,
               (data / kHistoryFolderName).string().c_str());
}

struct Loaded {
  std::shared_ptr<const ui::HistoryData> Seconds24h, Minutes24h, Minutes30d, Minutes1y;
};

const Loaded& Data() {
  static const Loaded loaded = [] {
    const fs::path data = DataFolder();
    MakeYear(data);
    Loaded l;
    l.Seconds24h =
        std::make_shared<ui::HistoryData>(ui::LoadHistory(data, kEnd - kDay, kEnd, false));
    l.Minutes24h =
        std::make_shared<ui::HistoryData>(ui::LoadHistory(data, kEnd - kDay, kEnd, true));
    l.Minutes30d =
        std::make_shared<ui::HistoryData>(ui::LoadHistory(data, kEnd - 30 * kDay, kEnd, true));
    l.Minutes1y =
        std::make_shared<ui::HistoryData>(ui::LoadHistory(data, kEnd - 365 * kDay, kEnd, true));
    return l;
  }();
  return loaded;
}

void Draw(benchmark::State& state, const std::shared_ptr<const ui::HistoryData>& data,
          std::int64_t span, std::size_t records) {
  ui::HistoryPlot plot;
  plot.resize(1200, 700);
  plot.SetNow(kEnd);
  plot.SetData(data);
  plot.SetRange(kEnd - span, kEnd);
  QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    plot.render(&image);
  }
  state.counters["records"] = static_cast<double>(records);
}

void BM_Draw24hFromSeconds(benchmark::State& state) {
  Draw(state, Data().Seconds24h, kDay, Data().Seconds24h->Samples.size());
}
void BM_Draw24h(benchmark::State& state) {
  Draw(state, Data().Minutes24h, kDay, Data().Minutes24h->MinuteRecords.size());
}
void BM_Draw30d(benchmark::State& state) {
  Draw(state, Data().Minutes30d, 30 * kDay, Data().Minutes30d->MinuteRecords.size());
}
void BM_Draw1y(benchmark::State& state) {
  Draw(state, Data().Minutes1y, 365 * kDay, Data().Minutes1y->MinuteRecords.size());
}

// A step of a drag (5 pixels) or of the wheel (one notch in, then out) at 24 h, redrawn.
void Step(benchmark::State& state, const std::shared_ptr<const ui::HistoryData>& data, bool zoom) {
  ui::HistoryPlot plot;
  plot.resize(1200, 700);
  plot.SetNow(kEnd);
  plot.SetData(data);
  plot.SetRange(kEnd - kDay - kHour, kEnd - kHour);
  QImage image(plot.size(), QImage::Format_ARGB32_Premultiplied);
  int i = 0;
  for (auto _ : state) {
    if (zoom) {
      plot.ZoomAt(600, (i++ % 2) == 0 ? 0.8 : 1.25);
    } else {
      plot.PanBy((i++ / 50) % 2 == 0 ? 5 : -5);
    }
    plot.render(&image);
  }
}
void BM_PanStep24h(benchmark::State& state) {
  Step(state, Data().Minutes24h, false);
}
void BM_ZoomStep24h(benchmark::State& state) {
  Step(state, Data().Minutes24h, true);
}
void BM_PanStep24hFromSeconds(benchmark::State& state) {
  Step(state, Data().Seconds24h, false);
}

// The reads the window's reader thread makes.
void Read(benchmark::State& state, std::int64_t span, bool minutes) {
  const fs::path data = DataFolder();
  Data();
  for (auto _ : state) {
    benchmark::DoNotOptimize(ui::LoadHistory(data, kEnd - span, kEnd, minutes));
  }
}
// A refresh of the window's reader after its first read: the files have not grown.
void Refresh(benchmark::State& state, std::int64_t span, bool minutes) {
  const fs::path data = DataFolder();
  Data();
  ui::HistoryReader reader(data);
  const std::optional<HistoryDevice> device = reader.Read(kEnd - span, kEnd, minutes, {}).Device;
  for (auto _ : state) {
    benchmark::DoNotOptimize(reader.Read(kEnd - span, kEnd, minutes, device));
  }
}
void BM_Refresh24hSeconds(benchmark::State& state) {
  Refresh(state, kDay, false);
}
void BM_Refresh1yMinutes(benchmark::State& state) {
  Refresh(state, 365 * kDay, true);
}
void BM_Read24hSeconds(benchmark::State& state) {
  Read(state, kDay, false);
}
void BM_Read30dMinutes(benchmark::State& state) {
  Read(state, 30 * kDay, true);
}
void BM_Read1yMinutes(benchmark::State& state) {
  Read(state, 365 * kDay, true);
}

BENCHMARK(BM_Draw24hFromSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw24h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw30d)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Draw1y)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanStep24h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZoomStep24h)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PanStep24hFromSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read24hSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read30dMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read1yMinutes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh24hSeconds)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Refresh1yMinutes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  QApplication app(argc, argv);
  ui::ApplyLook(app);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
