// What the history window reads: one device's records of a range, at one resolution, and the
// journal's events in it. The reader keeps what it has read: each day file is read on from where
// the read before stopped and the journal from the newest record read, so a refresh of a range
// that follows the time decodes only what was written since. No Qt.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "journal/EventRecord.h"
#include "journal/HistoryRead.h"

namespace zornik::ui {

// What one read gives.
struct HistoryData {
  std::int64_t FromMs = 0;  // the range read
  std::int64_t ToMs = 0;
  bool Minutes = false;                 // per-minute records, else per-second samples
  std::optional<HistoryDevice> Device;  // whose records these are
  std::vector<HistoryDevice> Devices;   // every device met in the files read
  std::vector<HistorySample> Samples;
  std::vector<HistoryMinute> MinuteRecords;
  std::vector<EventRecord> Events;  // oldest first
  std::size_t Skipped = 0;
  // What this read took from the files: history records decoded, journal records parsed.
  std::size_t Decoded = 0;
  std::size_t EventsRead = 0;
};

// Reads for one window, on one thread at a time.
class HistoryReader {
 public:
  // `dataFolder` holds history/ and the journal.
  explicit HistoryReader(std::filesystem::path dataFolder);

  // [fromMs, toMs) of `device`'s history (without one: of the device of the newest sample), per
  // minute or per second, and the journal's events of that range. The day files outside the range
  // are forgotten.
  HistoryData Read(std::int64_t fromMs, std::int64_t toMs, bool minutes,
                   std::optional<HistoryDevice> device);

 private:
  // A day file as far as it has been read.
  template <typename Record>
  struct Day {
    std::uintmax_t End = 0;       // where the next read goes on (0: from the start)
    std::vector<Record> Records;  // the device's, in the file's order
    std::vector<HistoryDevice> Devices;
    std::size_t Skipped = 0;  // damaged records, or 1 for a file that is not a history file's
    bool CutShort = false;
  };
  template <typename Record, typename ReadFrom>
  std::vector<Record> ReadDays(std::map<std::int64_t, Day<Record>>& days, std::int64_t fromMs,
                               std::int64_t toMs, ReadFrom readFrom, HistoryData& data);
  void ReadEvents(HistoryData& data);

  std::filesystem::path dataFolder_;
  std::optional<HistoryDevice> device_;  // whose records the days keep
  std::map<std::int64_t, Day<HistorySample>> seconds_;
  std::map<std::int64_t, Day<HistoryMinute>> minutes_;
  std::deque<EventRecord> events_;  // the journal's newest, newest first
};

// One read with nothing kept (the benchmarks).
HistoryData LoadHistory(const std::filesystem::path& dataFolder, std::int64_t fromMs,
                        std::int64_t toMs, bool minutes,
                        std::optional<HistoryDevice> device = std::nullopt);

}  // namespace zornik::ui
