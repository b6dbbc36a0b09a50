#include "journal/HistoryWriter.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "journal/FileOps.h"
#include "journal/HistoryRead.h"

namespace zornik {

namespace fs = std::filesystem;

namespace {

// What waits in memory is bounded: the oldest go first.
template <typename Record>
void KeepNewest(std::vector<Record>& records, std::size_t most) {
  if (records.size() > most) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(most));
  }
}

}  // namespace

HistoryWriter::HistoryWriter(fs::path folder, HistoryLimits limits,
                             std::function<void(const std::string&)> onProblem,
                             std::function<void()> onRecovered,
                             std::function<void(const std::string&, const std::string&)> onSetAside)
    : folder_(std::move(folder)),
      limits_(limits),
      onProblem_(std::move(onProblem)),
      onRecovered_(std::move(onRecovered)),
      onSetAside_(std::move(onSetAside)) {}

HistoryWriter::~HistoryWriter() = default;

void HistoryWriter::Add(const HistorySample& sample, std::int64_t steadyMs) {
  const std::uint16_t key = HistoryDeviceKey(sample.Port, sample.Address);
  if (!recovered_[key]) {
    recovered_[key] = true;
    Recover(sample);
  }
  if (auto done = minute_[key].Add(sample)) {
    minutes_.push_back(*done);
  }
  samples_.push_back(sample);
  if (!freshMs_) {
    freshMs_ = steadyMs;
  }
  Flush(steadyMs);
}

void HistoryWriter::Tick(std::int64_t steadyMs, std::int64_t utcNowMs) {
  WatchClock(steadyMs, utcNowMs);
  Flush(steadyMs);
}

void HistoryWriter::Flush(std::int64_t steadyMs) {
  if (folderFailedMs_) {
    if (steadyMs - *folderFailedMs_ >= limits_.RetryMs) {
      Write(steadyMs, false);
    }
    return;
  }
  bool due = freshMs_ && steadyMs - *freshMs_ >= limits_.FlushMs;
  for (auto it = blocked_.begin(); !due && it != blocked_.end(); ++it) {
    due = steadyMs - it->second >= limits_.RetryMs;
  }
  if (due) {
    Write(steadyMs, false);
  }
}

void HistoryWriter::Close(std::int64_t steadyMs) {
  for (auto& [key, minute] : minute_) {
    if (auto done = minute.Finish()) {
      minutes_.push_back(*done);
    }
  }
  if (!samples_.empty() || !minutes_.empty()) {
    Write(steadyMs, true);
  }
}

// The system clock's day counts once it has held ClockHoldMs without a step (its offset from the
// steady time unchanged but for a little drift); then the files older than the limits keep, for
// that day, go. A clock set wrong for a moment (a reply stamped 420 days ahead, a wrong time at
// boot put right a minute later) prunes nothing.
void HistoryWriter::WatchClock(std::int64_t steadyMs, std::int64_t utcMs) {
  constexpr std::int64_t kDriftMs = 5000;
  const std::int64_t day = UtcDayOf(utcMs);
  const std::int64_t offset = utcMs - steadyMs;
  if (!clockDay_ || clockDay_->DayMs != day || std::abs(clockDay_->OffsetMs - offset) > kDriftMs) {
    clockDay_ = HeldDay{day, offset, steadyMs};
    return;
  }
  if (day != prunedDayMs_ && steadyMs - clockDay_->SinceMs >= limits_.ClockHoldMs) {
    Prune(utcMs);
  }
}

// The minutes of this device that its files lack (the program was stopped or killed before it
// wrote them): made again from its per-second records since its last minute kept, as far back as
// per-second files are kept. The newest of them stays held, to go on with `first`.
void HistoryWriter::Recover(const HistorySample& first) {
  const HistoryDevice device{first.Port, first.Address};
  const std::int64_t oldest = UtcDayOf(first.UtcMs) - (limits_.KeepSecondDays - 1) * kMsPerDay;
  std::int64_t from = oldest;
  for (std::int64_t day = UtcDayOf(first.UtcMs); day >= oldest; day -= kMsPerDay) {
    const auto kept =
        ReadMinutes(folder_, day, std::min(day + kMsPerDay, first.UtcMs + kMsPerMinute), device);
    if (!kept.Records.empty()) {
      from = kept.Records.back().UtcMs + kMsPerMinute;
      break;
    }
  }
  const auto seconds = ReadSamples(folder_, from, first.UtcMs, device);
  MinuteAccumulator& minute = minute_[HistoryDeviceKey(first.Port, first.Address)];
  for (const HistorySample& sample : seconds.Records) {
    if (auto done = minute.Add(sample)) {
      minutes_.push_back(*done);
    }
  }
}

bool HistoryWriter::AppendRecords(const std::string& suffix, std::size_t recordSize,
                                  std::int64_t dayMs, const std::string& bytes, bool sync,
                                  std::string& error) {
  const fs::path file = folder_ / (UtcDayName(dayMs) + suffix);
  const std::string name = file.filename().string();
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  std::uintmax_t size = 0;
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) {
      error = name + ": not a regular file";
      return false;
    }
    size = fs::file_size(file, ec);
    if (ec) {
      error = name + ": " + ec.message();
      return false;
    }
  }
  if (size > 0 && !headerChecked_[name]) {
    std::string head(kHistoryHeaderSize, '\0');
    {
      std::ifstream in(file, std::ios::binary);
      in.read(head.data(), static_cast<std::streamsize>(head.size()));
      head.resize(static_cast<std::size_t>(in.gcount()));
    }
    if (!HistoryHeaderValid(head, recordSize)) {
      // Not ours or damaged at its start: set aside whole under a name no other takes, never
      // written into.
      fs::path aside = file;
      aside += ".damaged";
      for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = file;
        aside += ".damaged-" + std::to_string(n);
      }
      fs::rename(file, aside, ec);
      if (ec) {
        error = name + ": " + ec.message();
        return false;
      }
      SyncFolder(folder_);
      if (onSetAside_) {
        onSetAside_(name, aside.filename().string());
      }
      size = 0;
    }
  }
  headerChecked_[name] = true;
  if (size > kHistoryHeaderSize && (size - kHistoryHeaderSize) % recordSize != 0) {
    // A record cut short (a killed program, a full disk): the next ones must start on a record's
    // boundary. Under the folder's lock no other program is appending meanwhile.
    size = kHistoryHeaderSize + (size - kHistoryHeaderSize) / recordSize * recordSize;
    fs::resize_file(file, size, ec);
    if (ec) {
      error = name + ": " + ec.message();
      return false;
    }
  }
  std::size_t written = 0;
  if (!AppendOnce(file, size == 0 ? HistoryHeader(recordSize) + bytes : bytes, error, sync,
                  &written)) {
    if (written > 0) {
      // Taken back: the whole batch is written again later, never a part of it twice.
      fs::resize_file(file, size, ec);
    }
    error = name + ": " + error;
    return false;
  }
  if (size == 0) {
    SyncFolder(folder_);
  }
  return true;
}

// The records of each day file in turn; a file that fails keeps only its own records waiting
// (tried again after RetryMs, or at once with `all`), the others are written.
template <typename Record, typename Encode>
void HistoryWriter::WriteFiles(std::vector<Record>& records, const char* suffix,
                               std::size_t recordSize, Encode encode, std::int64_t steadyMs,
                               bool all, bool sync, std::string& error) {
  std::vector<char> seen(records.size(), 0);
  std::vector<char> kept(records.size(), 0);
  for (std::size_t first = 0; first < records.size(); ++first) {
    if (seen[first] != 0) {
      continue;
    }
    const std::int64_t day = UtcDayOf(records[first].UtcMs);
    const std::string name = UtcDayName(day) + suffix;
    std::vector<std::size_t> ofDay;
    std::string bytes;
    for (std::size_t i = first; i < records.size(); ++i) {
      if (seen[i] == 0 && UtcDayOf(records[i].UtcMs) == day) {
        seen[i] = 1;
        ofDay.push_back(i);
        bytes += encode(records[i]);
      }
    }
    const auto blocked = blocked_.find(name);
    const bool waits =
        blocked != blocked_.end() && !all && steadyMs - blocked->second < limits_.RetryMs;
    std::string why;
    if (!waits && AppendRecords(suffix, recordSize, day, bytes, sync, why)) {
      blocked_.erase(name);
      continue;
    }
    if (!waits) {
      blocked_[name] = steadyMs;
      if (error.empty()) {
        error = why;
      }
    }
    for (const std::size_t i : ofDay) {
      kept[i] = 1;
    }
  }
  std::size_t to = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (kept[i] != 0) {
      records[to++] = records[i];
    }
  }
  records.resize(to);
  KeepNewest(records, limits_.PendingMax);
}

void HistoryWriter::Write(std::int64_t steadyMs, bool all) {
  freshMs_.reset();
  std::string error;
  std::error_code ec;
  if (fs::create_directories(folder_, ec)) {
    SyncFolder(folder_.parent_path());
  }
  if (ec) {
    error = ec.message();
  }
  std::optional<FileLock> lock;
  if (error.empty()) {
    lock.emplace(folder_ / kHistoryLockName);
    if (!lock->Held()) {
      error = std::string(kHistoryLockName) + ": " + lock->Error();
    }
  }
  if (!error.empty()) {
    folderFailedMs_ = steadyMs;
    KeepNewest(samples_, limits_.PendingMax);
    KeepNewest(minutes_, limits_.PendingMax);
    Report(error);
    return;
  }
  folderFailedMs_.reset();
  // To the disk itself every SyncMs, at the end, and at every write while on battery: the power
  // cut that matters is the battery running flat.
  bool sync = all || !lastSyncMs_ || steadyMs - *lastSyncMs_ >= limits_.SyncMs;
  for (auto it = samples_.rbegin(); !sync && it != samples_.rend(); ++it) {
    sync = (it->StatusBits & kHistoryOnBatteryBit) != 0;
  }
  // Minutes first: a sample written is never made into a minute again on a restart's recovery
  // unless its minute is missing.
  WriteFiles(minutes_, kHistoryMinuteSuffix, kMinuteRecordSize, EncodeMinute, steadyMs, all, sync,
             error);
  WriteFiles(samples_, kHistorySecondSuffix, kSampleRecordSize, EncodeSample, steadyMs, all, sync,
             error);
  if (sync) {
    lastSyncMs_ = steadyMs;
  }
  Report(error);
}

// Said once when records stop being taken, and once when every file takes them again.
void HistoryWriter::Report(const std::string& error) {
  const bool failing = folderFailedMs_.has_value() || !blocked_.empty();
  if (failing && !failing_) {
    failing_ = true;
    problem_ = error;
    if (onProblem_) {
      onProblem_(error);
    }
  } else if (!failing && failing_) {
    failing_ = false;
    problem_.clear();
    if (onRecovered_) {
      onRecovered_();
    }
  }
}

void HistoryWriter::Prune(std::int64_t utcMs) {
  prunedDayMs_ = UtcDayOf(utcMs);
  const std::int64_t secondsFrom = prunedDayMs_ - (limits_.KeepSecondDays - 1) * kMsPerDay;
  const std::int64_t minutesFrom = prunedDayMs_ - (limits_.KeepMinuteDays - 1) * kMsPerDay;
  std::error_code ec;
  std::vector<fs::path> old;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != 14) {
      continue;
    }
    const auto day = UtcDayStart(std::string_view(name).substr(0, 10));
    const std::string suffix = name.substr(10);
    if (day && ((suffix == kHistorySecondSuffix && *day < secondsFrom) ||
                (suffix == kHistoryMinuteSuffix && *day < minutesFrom))) {
      old.push_back(it->path());
    }
  }
  for (const fs::path& file : old) {
    fs::remove(file, ec);
  }
}

}  // namespace zornik
