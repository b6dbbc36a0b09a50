// The journal's reading and writing: opening a journal of 100,000 records across rotated files
// (all of them, and the newest screenful the window shows first; the aim is 200 ms for all),
// finding the last record of a port at start, and one append (down to the disk, as every record).
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "journal/EventCsv.h"
#include "journal/EventJournal.h"

namespace {
namespace fs = std::filesystem;

constexpr int kRecords = 100'000;

// A folder of kRecords records as the journal leaves them: full rotated files and events.csv.
class Folder {
 public:
  Folder() {
    std::random_device random;
    path_ = fs::temp_directory_path() / ("zornik-bench-journal-" + std::to_string(random()));
    fs::create_directories(path_);
    zornik::EventRecord r;
    r.Port = "COM1";
    r.Address = 1;
    r.OffsetMinutes = 180;
    r.Event = "MAINS_LOST";
    r.Text = "Питание от сети: индикатор погас";
    r.Detail = "во время потери связи";
    r.Readings = zornik::EventReadings{24.75F, 24.0F, 1.2F, 60.0F, 25.0F, 0x48};
    std::string text = std::string(zornik::kEventsHeader) + "\r\n";
    int file = 0;
    for (int i = 1; i <= kRecords; ++i) {
      r.Seq = static_cast<std::uint64_t>(i);
      r.UtcMs = 1'800'000'000'000 + i * 1000LL;
      text += zornik::FormatEventLine(r);
      if (text.size() >= (1U << 20) || i == kRecords) {
        const std::string name =
            i == kRecords ? "events.csv"
                          : "events-" + zornik::FormatUtcForFileName(r.UtcMs + 1) + ".csv";
        std::ofstream(path_ / name, std::ios::binary) << text;
        text = std::string(zornik::kEventsHeader) + "\r\n";
        ++file;
      }
    }
    files_ = file;
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& Path() const { return path_; }
  int Files() const { return files_; }

 private:
  fs::path path_;
  int files_ = 0;
};

Folder& Shared() {
  static Folder folder;
  return folder;
}

void BM_OpenWholeJournal(benchmark::State& state) {
  Folder& folder = Shared();
  for (auto _ : state) {
    const zornik::JournalRead read = zornik::ReadNewest(folder.Path(), kRecords);
    if (read.Records.size() != kRecords) {
      state.SkipWithError("records missing");
    }
    benchmark::DoNotOptimize(read.Records.data());
  }
  state.counters["files"] = folder.Files();
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_OpenWholeJournal)->Unit(benchmark::kMillisecond);

void BM_OpenNewestThousand(benchmark::State& state) {
  Folder& folder = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zornik::ReadNewest(folder.Path(), 1000).Records.data());
  }
}
BENCHMARK(BM_OpenNewestThousand)->Unit(benchmark::kMillisecond);

void BM_LastRecordOfPort(benchmark::State& state) {
  Folder& folder = Shared();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zornik::LastRecordOfPort(folder.Path(), "COM1"));
  }
}
BENCHMARK(BM_LastRecordOfPort)->Unit(benchmark::kMillisecond);

void BM_AppendOneRecord(benchmark::State& state) {
  std::random_device random;
  const fs::path path =
      fs::temp_directory_path() / ("zornik-bench-append-" + std::to_string(random()));
  zornik::EventJournal journal(path);
  zornik::EventRecord r;
  r.Port = "COM1";
  r.Event = "STATE";
  r.Readings = zornik::EventReadings{24.75F, 24.0F, 1.2F, 60.0F, 25.0F, 0x0D};
  std::int64_t t = 1'800'000'000'000;
  for (auto _ : state) {
    r.UtcMs = ++t;
    journal.Append(r, 0);
  }
  fs::remove_all(path);
}
BENCHMARK(BM_AppendOneRecord)->Unit(benchmark::kMicrosecond);

}  // namespace
