// Reading the history's day files: the records of a range (of one device, or all), the newest
// sample, and a day file read on from where an earlier read of it stopped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "journal/HistoryFormat.h"

namespace zornik {

template <typename Record>
struct HistoryRead {
  std::vector<Record> Records;  // in time order
  std::size_t Skipped = 0;      // records cut short or damaged
};

// The samples with fromMs <= UtcMs < toMs, of `device` only when given.
HistoryRead<HistorySample> ReadSamples(const std::filesystem::path& folder, std::int64_t fromMs,
                                       std::int64_t toMs,
                                       std::optional<HistoryDevice> device = std::nullopt);
// The minutes that start in [fromMs, toMs), a minute kept in two records given as one.
HistoryRead<HistoryMinute> ReadMinutes(const std::filesystem::path& folder, std::int64_t fromMs,
                                       std::int64_t toMs,
                                       std::optional<HistoryDevice> device = std::nullopt);
// The newest sample kept (from the newest per-second file), for the device to show.
std::optional<HistorySample> NewestSample(const std::filesystem::path& folder);

// ---------------------------------------------------------------------------------------------
// Reading on from where an earlier read of the same day file stopped.

template <typename Record>
struct HistoryFileRead {
  std::vector<Record> Records;  // in the file's order, of every device
  std::size_t Skipped = 0;      // damaged records among them; 1 for a file that is not a history
                                // file's
  std::uintmax_t End = 0;       // after the last whole record: where the next read goes on
  bool CutShort = false;        // part of a record follows End (cut short, or being written)
  bool Restarted = false;       // the file was shorter than the offset given: read from its start
};

// The whole records of the day file of `dayMs` from byte `offset` on (0 or an End given before).
// A file missing, or whose start is not a history file's, gives none and End 0.
HistoryFileRead<HistorySample> ReadSampleFileFrom(const std::filesystem::path& folder,
                                                  std::int64_t dayMs, std::uintmax_t offset);
HistoryFileRead<HistoryMinute> ReadMinuteFileFrom(const std::filesystem::path& folder,
                                                  std::int64_t dayMs, std::uintmax_t offset);

}  // namespace zornik
