// The readings' history: every accepted register reply as one fixed-size record in a file per UTC
// day (YYYY-MM-DD.sec), and per-minute minimum, mean and maximum in a file per UTC day
// (YYYY-MM-DD.min), both in the history/ folder of the data folder. Fixed-size records with a
// check each: a record cut short by a killed program or a damaged one is found and skipped.
// No Qt; the one append per write is journal/FileOps.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zornik {

inline constexpr const char* kHistoryFolderName = "history";

// The five readings, in the order of the gauges.
enum HistorySeries : std::uint8_t { kBatteryV, kSupplyV, kCurrentA, kChargePct, kTemperatureC };
inline constexpr int kHistorySeriesCount = 5;

// HistorySample::Flags.
inline constexpr std::uint8_t kSampleTemperature = 0x01;  // the sensor bit was set: reading kept
inline constexpr std::uint8_t kSampleAfterBreak = 0x02;   // first after a start, choice or loss

// HistorySample::StatusBits: the device's own status bits; this one says it runs on battery.
inline constexpr std::uint8_t kHistoryOnBatteryBit = 0x40;

struct HistorySample {
  std::int64_t UtcMs = 0;  // milliseconds since 1970-01-01T00:00:00Z
  std::uint8_t Port = 0;   // the COM number (COM1 is 1)
  std::uint8_t Address = 0;
  std::uint8_t StatusBits = 0;
  std::uint8_t Flags = 0;
  std::array<float, kHistorySeriesCount> Values{};

  friend bool operator==(const HistorySample&, const HistorySample&) = default;
};

// One device's minute: its samples' minimum, mean and maximum of each reading.
struct HistoryMinute {
  std::int64_t UtcMs = 0;  // the minute's start
  std::uint8_t Port = 0;
  std::uint8_t Address = 0;
  std::uint8_t BitsAny = 0;            // status bits set in any sample of the minute
  std::uint8_t BitsAll = 0;            // status bits set in every sample
  std::uint16_t Count = 0;             // samples
  std::uint16_t TemperatureCount = 0;  // samples with a temperature
  std::array<float, kHistorySeriesCount> Min{};
  std::array<float, kHistorySeriesCount> Mean{};
  std::array<float, kHistorySeriesCount> Max{};

  friend bool operator==(const HistoryMinute&, const HistoryMinute&) = default;
};

// On disk: a 16-byte header ("ZRNKHIST", format 1, record size), then the records, little-endian,
// each ending in an FNV-1a check of its other bytes.
inline constexpr std::size_t kHistoryHeaderSize = 16;
inline constexpr std::size_t kSampleRecordSize = 36;
inline constexpr std::size_t kMinuteRecordSize = 80;
inline constexpr std::int64_t kMsPerMinute = 60'000;
inline constexpr std::int64_t kMsPerDay = 86'400'000;

std::string EncodeSample(const HistorySample& sample);
std::optional<HistorySample> DecodeSample(std::span<const std::uint8_t> record);
std::string EncodeMinute(const HistoryMinute& minute);
std::optional<HistoryMinute> DecodeMinute(std::span<const std::uint8_t> record);
std::string HistoryHeader(std::size_t recordSize);

// "2026-12-16" for the UTC day of `utcMs`, and back (nothing for another text).
std::string UtcDayName(std::int64_t utcMs);
std::optional<std::int64_t> UtcDayStart(std::string_view dayName);

// Adds samples of one device into minutes. A sample of another minute or device finishes the
// minute held (returned); Finish gives the one held.
class MinuteAccumulator {
 public:
  std::optional<HistoryMinute> Add(const HistorySample& sample);
  std::optional<HistoryMinute> Finish();
  bool Holding() const { return count_ > 0; }
  std::int64_t MinuteMs() const { return minute_.UtcMs; }

 private:
  HistoryMinute minute_;
  std::array<double, kHistorySeriesCount> sums_{};
  std::uint32_t count_ = 0;
};

// One minute of a device from two records of it (kept by two programs, one after the other).
HistoryMinute MergeMinutes(const HistoryMinute& a, const HistoryMinute& b);

// The minutes of samples given in time order (one device's or several's).
std::vector<HistoryMinute> AggregateMinutes(std::span<const HistorySample> samples);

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
  MinuteAccumulator minute_;
  std::map<std::uint16_t, bool> recovered_;  // the devices whose minutes were made good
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

// ---------------------------------------------------------------------------------------------
// Reading.

struct HistoryDevice {
  std::uint8_t Port = 0;
  std::uint8_t Address = 0;
  friend bool operator==(const HistoryDevice&, const HistoryDevice&) = default;
};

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
