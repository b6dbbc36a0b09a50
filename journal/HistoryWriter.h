// The history's writer: the samples kept in memory a moment, then appended to the day files with
// the minutes they make, the folder's lock, retries, and the pruning of old files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "journal/HistoryFormat.h"

namespace zornik {

inline constexpr const char* kHistoryLockName = "history.lock";

struct HistoryLimits {
  int KeepSecondDays = 8;         // per-second files of this many UTC days (today's included)
  int KeepMinuteDays = 410;       // per-minute files of this many UTC days
  std::int64_t FlushMs = 1000;    // a sample waits in memory at most this long (steady time)
  std::int64_t RetryMs = 10'000;  // a file or folder that takes nothing is tried again this often
  std::int64_t SyncMs = 5000;     // what is written reaches the disk at least this often, and
                                  // at once while a sample waiting says "on battery"
  std::int64_t ClockHoldMs = 300'000;  // the system clock's day holds this long before it prunes
  std::size_t PendingMax = 4 * 3600;   // samples kept in memory meanwhile (the oldest go)
};

// Writes the history into its folder (made when missing). One thread. Programs writing the same
// folder take its lock (history.lock) for each write: a day file is begun with its header by one
// of them, and a record cut short is cut off, while no one else appends.
class HistoryWriter {
 public:
  // `onProblem` is said once when the folder or a file stops taking records (with the reason),
  // `onRecovered` once when everything is taken again, `onSetAside` when a day file that is not
  // one (damaged at its start, another program's) was renamed (its name, the new one) and a new
  // one begun.
  HistoryWriter(std::filesystem::path folder, HistoryLimits limits = {},
                std::function<void(const std::string&)> onProblem = {},
                std::function<void()> onRecovered = {},
                std::function<void(const std::string&, const std::string&)> onSetAside = {});
  ~HistoryWriter();
  HistoryWriter(const HistoryWriter&) = delete;
  HistoryWriter& operator=(const HistoryWriter&) = delete;

  const std::filesystem::path& Folder() const { return folder_; }

  // Keeps the sample; what waited FlushMs or more is written.
  void Add(const HistorySample& sample, std::int64_t steadyMs);
  // Called a few times a second with the system clock's now: writes what waited FlushMs or more,
  // tries a failing file again after RetryMs, and prunes once the clock's day has held
  // ClockHoldMs (one sample's time never prunes: a reply stamped by a wrong clock would delete
  // the history).
  void Tick(std::int64_t steadyMs, std::int64_t utcNowMs);
  // Writes all that waits, the minute held included, to the disk (at the program's end).
  void Close(std::int64_t steadyMs);

  bool Failing() const { return failing_; }
  const std::string& Problem() const { return problem_; }
  std::size_t Pending() const { return samples_.size(); }

  // Removes the files older than the limits keep, for the UTC day of `utcMs`; newer ones stay.
  void Prune(std::int64_t utcMs);

 private:
  void Flush(std::int64_t steadyMs);
  void Write(std::int64_t steadyMs, bool all);
  template <typename Record, typename Encode>
  void WriteFiles(std::vector<Record>& records, const char* suffix, std::size_t recordSize,
                  Encode encode, std::int64_t steadyMs, bool all, bool sync, std::string& error);
  bool AppendRecords(const std::string& suffix, std::size_t recordSize, std::int64_t dayMs,
                     const std::string& bytes, bool sync, std::string& error);
  void Recover(const HistorySample& first);
  void Report(const std::string& error);
  void WatchClock(std::int64_t steadyMs, std::int64_t utcMs);

  std::filesystem::path folder_;
  HistoryLimits limits_;
  std::function<void(const std::string&)> onProblem_;
  std::function<void()> onRecovered_;
  std::function<void(const std::string&, const std::string&)> onSetAside_;
  std::vector<HistorySample> samples_;   // waiting, in time order
  std::vector<HistoryMinute> minutes_;   // finished minutes waiting
  std::optional<std::int64_t> freshMs_;  // steady time of the oldest sample not yet tried
  std::map<std::uint16_t, MinuteAccumulator> minute_;  // per device (HistoryDeviceKey)
  std::map<std::uint16_t, bool> recovered_;            // the devices whose minutes were made good
  bool failing_ = false;
  std::string problem_;
  std::optional<std::int64_t> folderFailedMs_;   // the folder or its lock failed then
  std::map<std::string, std::int64_t> blocked_;  // failing files, by the time of their last try
  std::map<std::string, bool> headerChecked_;    // files whose start was checked this run
  std::optional<std::int64_t> lastSyncMs_;
  // The system clock's day while it holds: since when (steady) and its offset from steady time.
  struct HeldDay {
    std::int64_t DayMs = 0;
    std::int64_t OffsetMs = 0;
    std::int64_t SinceMs = 0;
  };
  std::optional<HeldDay> clockDay_;
  std::int64_t prunedDayMs_ = -1;
};

}  // namespace zornik
