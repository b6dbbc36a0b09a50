#include "journal/History.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "journal/FileOps.h"

namespace zornik {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "the history files are little-endian, as the systems built for");

namespace {

constexpr char kMagic[8] = {'Z', 'R', 'N', 'K', 'H', 'I', 'S', 'T'};
constexpr std::uint32_t kFormat = 1;
constexpr const char* kSecondSuffix = ".sec";
constexpr const char* kMinuteSuffix = ".min";

std::uint32_t Fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261U;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 16777619U;
  }
  return hash;
}

template <typename T>
void Put(std::uint8_t* at, const T& value) {
  std::memcpy(at, &value, sizeof value);
}
template <typename T>
T Get(const std::uint8_t* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void Seal(std::uint8_t* record, std::size_t size) {
  Put(record + size - 4, Fnv1a(record, size - 4));
}
bool Sealed(const std::uint8_t* record, std::size_t size) {
  return Get<std::uint32_t>(record + size - 4) == Fnv1a(record, size - 4);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t DayOf(std::int64_t utcMs) {
  return FloorDiv(utcMs, kMsPerDay) * kMsPerDay;
}
std::int64_t MinuteOf(std::int64_t utcMs) {
  return FloorDiv(utcMs, kMsPerMinute) * kMsPerMinute;
}

// What waits in memory is bounded: the oldest go first.
template <typename Record>
void KeepNewest(std::vector<Record>& records, std::size_t most) {
  if (records.size() > most) {
    records.erase(records.begin(), records.end() - static_cast<std::ptrdiff_t>(most));
  }
}

std::uint16_t KeyOf(std::uint8_t port, std::uint8_t address) {
  return static_cast<std::uint16_t>((port << 8) | address);
}

bool HeaderValid(const std::string& head, std::size_t recordSize) {
  return head.size() == kHistoryHeaderSize && std::memcmp(head.data(), kMagic, 8) == 0 &&
         Get<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(head.data()) + 8) == kFormat &&
         Get<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(head.data()) + 12) == recordSize;
}

// A day file holds at most a day of records of every device on a line: far below this.
constexpr std::uintmax_t kMaxDayFileBytes = 512U << 20;

// The bytes of a regular day file; nothing for anything else of that name (a folder, a FIFO that
// would hold the open, a device), and `tooLarge` for a file beyond the bound.
std::string ReadFile(const fs::path& file, bool& tooLarge) {
  tooLarge = false;
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    return {};
  }
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) {
    return {};
  }
  if (size > kMaxDayFileBytes) {
    tooLarge = true;
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {};
  }
  std::string bytes(static_cast<std::size_t>(size), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// The records of the day files of [fromMs, toMs) with `suffix`, decoded by `decode`.
template <typename Record, typename Decode>
HistoryRead<Record> ReadDays(const fs::path& folder, const char* suffix, std::size_t recordSize,
                             std::int64_t fromMs, std::int64_t toMs,
                             std::optional<HistoryDevice> device, Decode decode) {
  HistoryRead<Record> read;
  if (toMs <= fromMs) {
    return read;
  }
  for (std::int64_t day = DayOf(fromMs); day < toMs; day += kMsPerDay) {
    bool tooLarge = false;
    std::string bytes;
    try {
      bytes = ReadFile(folder / (UtcDayName(day) + suffix), tooLarge);
    } catch (const std::exception&) {  // no memory for it: the other days are still read
      tooLarge = true;
    }
    if (tooLarge || bytes.size() < kHistoryHeaderSize ||
        !HeaderValid(bytes.substr(0, kHistoryHeaderSize), recordSize)) {
      read.Skipped += tooLarge || !bytes.empty() ? 1 : 0;
      continue;
    }
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::size_t body = bytes.size() - kHistoryHeaderSize;
    read.Skipped += body % recordSize != 0 ? 1 : 0;
    for (std::size_t at = kHistoryHeaderSize; at + recordSize <= bytes.size(); at += recordSize) {
      const std::optional<Record> record = decode(std::span(data + at, recordSize));
      if (!record) {
        ++read.Skipped;
        continue;
      }
      if (record->UtcMs < fromMs || record->UtcMs >= toMs ||
          (device && (record->Port != device->Port || record->Address != device->Address))) {
        continue;
      }
      read.Records.push_back(*record);
    }
  }
  // The system's clock set back while recording leaves a file out of time order.
  const auto earlier = [](const Record& a, const Record& b) { return a.UtcMs < b.UtcMs; };
  if (!std::is_sorted(read.Records.begin(), read.Records.end(), earlier)) {
    std::stable_sort(read.Records.begin(), read.Records.end(), earlier);
  }
  return read;
}

}  // namespace

std::string HistoryHeader(std::size_t recordSize) {
  std::string head(kHistoryHeaderSize, '\0');
  auto* at = reinterpret_cast<std::uint8_t*>(head.data());
  std::memcpy(at, kMagic, 8);
  Put(at + 8, kFormat);
  Put(at + 12, static_cast<std::uint32_t>(recordSize));
  return head;
}

std::string EncodeSample(const HistorySample& sample) {
  std::string bytes(kSampleRecordSize, '\0');
  auto* at = reinterpret_cast<std::uint8_t*>(bytes.data());
  Put(at, sample.UtcMs);
  at[8] = sample.Port;
  at[9] = sample.Address;
  at[10] = sample.StatusBits;
  at[11] = sample.Flags;
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    Put(at + 12 + 4 * i, sample.Values[static_cast<std::size_t>(i)]);
  }
  Seal(at, kSampleRecordSize);
  return bytes;
}

std::optional<HistorySample> DecodeSample(std::span<const std::uint8_t> record) {
  if (record.size() != kSampleRecordSize || !Sealed(record.data(), record.size())) {
    return std::nullopt;
  }
  const std::uint8_t* at = record.data();
  HistorySample sample;
  sample.UtcMs = Get<std::int64_t>(at);
  sample.Port = at[8];
  sample.Address = at[9];
  sample.StatusBits = at[10];
  sample.Flags = at[11];
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    sample.Values[static_cast<std::size_t>(i)] = Get<float>(at + 12 + 4 * i);
  }
  return sample;
}

std::string EncodeMinute(const HistoryMinute& minute) {
  std::string bytes(kMinuteRecordSize, '\0');
  auto* at = reinterpret_cast<std::uint8_t*>(bytes.data());
  Put(at, minute.UtcMs);
  at[8] = minute.Port;
  at[9] = minute.Address;
  at[10] = minute.BitsAny;
  at[11] = minute.BitsAll;
  Put(at + 12, minute.Count);
  Put(at + 14, minute.TemperatureCount);
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    Put(at + 16 + 4 * i, minute.Min[s]);
    Put(at + 36 + 4 * i, minute.Mean[s]);
    Put(at + 56 + 4 * i, minute.Max[s]);
  }
  Seal(at, kMinuteRecordSize);
  return bytes;
}

std::optional<HistoryMinute> DecodeMinute(std::span<const std::uint8_t> record) {
  if (record.size() != kMinuteRecordSize || !Sealed(record.data(), record.size())) {
    return std::nullopt;
  }
  const std::uint8_t* at = record.data();
  HistoryMinute minute;
  minute.UtcMs = Get<std::int64_t>(at);
  minute.Port = at[8];
  minute.Address = at[9];
  minute.BitsAny = at[10];
  minute.BitsAll = at[11];
  minute.Count = Get<std::uint16_t>(at + 12);
  minute.TemperatureCount = Get<std::uint16_t>(at + 14);
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    minute.Min[s] = Get<float>(at + 16 + 4 * i);
    minute.Mean[s] = Get<float>(at + 36 + 4 * i);
    minute.Max[s] = Get<float>(at + 56 + 4 * i);
  }
  return minute;
}

std::string UtcDayName(std::int64_t utcMs) {
  using namespace std::chrono;
  const year_month_day ymd{sys_days{days{FloorDiv(utcMs, kMsPerDay)}}};
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return text;
}

std::optional<std::int64_t> UtcDayStart(std::string_view name) {
  if (name.size() != 10 || name[4] != '-' || name[7] != '-') {
    return std::nullopt;
  }
  int y = 0;
  unsigned m = 0;
  unsigned d = 0;
  for (std::size_t i = 0; i < 10; ++i) {
    if (i == 4 || i == 7) {
      continue;
    }
    if (name[i] < '0' || name[i] > '9') {
      return std::nullopt;
    }
    const int digit = name[i] - '0';
    if (i < 4) {
      y = y * 10 + digit;
    } else if (i < 7) {
      m = m * 10 + static_cast<unsigned>(digit);
    } else {
      d = d * 10 + static_cast<unsigned>(digit);
    }
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{m}, day{d}};
  if (!ymd.ok()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * kMsPerDay;
}

// ---------------------------------------------------------------------------------------------

std::optional<HistoryMinute> MinuteAccumulator::Add(const HistorySample& sample) {
  std::optional<HistoryMinute> done;
  const std::int64_t minuteMs = MinuteOf(sample.UtcMs);
  if (count_ > 0 && (minuteMs != minute_.UtcMs || sample.Port != minute_.Port ||
                     sample.Address != minute_.Address)) {
    done = Finish();
  }
  const bool temperature = (sample.Flags & kSampleTemperature) != 0;
  if (count_ == 0) {
    minute_ = HistoryMinute{};
    minute_.UtcMs = minuteMs;
    minute_.Port = sample.Port;
    minute_.Address = sample.Address;
    minute_.BitsAll = 0xFF;
    sums_ = {};
  }
  ++count_;
  minute_.BitsAny |= sample.StatusBits;
  minute_.BitsAll &= sample.StatusBits;
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    if (i == kTemperatureC && !temperature) {
      continue;
    }
    const std::uint32_t n = i == kTemperatureC ? ++minute_.TemperatureCount : count_;
    const float v = sample.Values[s];
    minute_.Min[s] = n == 1 ? v : std::min(minute_.Min[s], v);
    minute_.Max[s] = n == 1 ? v : std::max(minute_.Max[s], v);
    sums_[s] += v;
  }
  return done;
}

std::optional<HistoryMinute> MinuteAccumulator::Finish() {
  if (count_ == 0) {
    return std::nullopt;
  }
  HistoryMinute done = minute_;
  done.Count = static_cast<std::uint16_t>(std::min<std::uint32_t>(count_, 0xFFFF));
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const std::uint32_t n = i == kTemperatureC ? done.TemperatureCount : count_;
    done.Mean[s] = n == 0 ? 0.0F : static_cast<float>(sums_[s] / n);
  }
  count_ = 0;
  return done;
}

std::vector<HistoryMinute> AggregateMinutes(std::span<const HistorySample> samples) {
  std::vector<HistoryMinute> minutes;
  MinuteAccumulator accumulator;
  for (const HistorySample& sample : samples) {
    if (auto done = accumulator.Add(sample)) {
      minutes.push_back(*done);
    }
  }
  if (auto done = accumulator.Finish()) {
    minutes.push_back(*done);
  }
  return minutes;
}

// ---------------------------------------------------------------------------------------------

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
  const std::uint16_t key = KeyOf(sample.Port, sample.Address);
  if (!recovered_[key]) {
    recovered_[key] = true;
    Recover(sample);
  }
  if (auto done = minute_.Add(sample)) {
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
  if (auto done = minute_.Finish()) {
    minutes_.push_back(*done);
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
  const std::int64_t day = DayOf(utcMs);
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
  const std::int64_t oldest = DayOf(first.UtcMs) - (limits_.KeepSecondDays - 1) * kMsPerDay;
  std::int64_t from = oldest;
  for (std::int64_t day = DayOf(first.UtcMs); day >= oldest; day -= kMsPerDay) {
    const auto kept =
        ReadMinutes(folder_, day, std::min(day + kMsPerDay, first.UtcMs + kMsPerMinute), device);
    if (!kept.Records.empty()) {
      from = kept.Records.back().UtcMs + kMsPerMinute;
      break;
    }
  }
  const auto seconds = ReadSamples(folder_, from, first.UtcMs, device);
  for (const HistorySample& sample : seconds.Records) {
    if (auto done = minute_.Add(sample)) {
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
    if (!HeaderValid(head, recordSize)) {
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
    const std::int64_t day = DayOf(records[first].UtcMs);
    const std::string name = UtcDayName(day) + suffix;
    std::vector<std::size_t> ofDay;
    std::string bytes;
    for (std::size_t i = first; i < records.size(); ++i) {
      if (seen[i] == 0 && DayOf(records[i].UtcMs) == day) {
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
  WriteFiles(minutes_, kMinuteSuffix, kMinuteRecordSize, EncodeMinute, steadyMs, all, sync, error);
  WriteFiles(samples_, kSecondSuffix, kSampleRecordSize, EncodeSample, steadyMs, all, sync, error);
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
  prunedDayMs_ = DayOf(utcMs);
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
    if (day && ((suffix == kSecondSuffix && *day < secondsFrom) ||
                (suffix == kMinuteSuffix && *day < minutesFrom))) {
      old.push_back(it->path());
    }
  }
  for (const fs::path& file : old) {
    fs::remove(file, ec);
  }
}

// ---------------------------------------------------------------------------------------------

HistoryRead<HistorySample> ReadSamples(const fs::path& folder, std::int64_t fromMs,
                                       std::int64_t toMs, std::optional<HistoryDevice> device) {
  return ReadDays<HistorySample>(folder, kSecondSuffix, kSampleRecordSize, fromMs, toMs, device,
                                 [](std::span<const std::uint8_t> r) { return DecodeSample(r); });
}

HistoryMinute MergeMinutes(const HistoryMinute& a, const HistoryMinute& b) {
  HistoryMinute m = a;
  m.BitsAny = static_cast<std::uint8_t>(a.BitsAny | b.BitsAny);
  m.BitsAll = static_cast<std::uint8_t>(a.BitsAll & b.BitsAll);
  m.Count = static_cast<std::uint16_t>(std::min(a.Count + b.Count, 0xFFFF));
  m.TemperatureCount =
      static_cast<std::uint16_t>(std::min(a.TemperatureCount + b.TemperatureCount, 0xFFFF));
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const double na = i == kTemperatureC ? a.TemperatureCount : a.Count;
    const double nb = i == kTemperatureC ? b.TemperatureCount : b.Count;
    if (nb == 0) {
      continue;
    }
    if (na == 0) {
      m.Min[s] = b.Min[s];
      m.Mean[s] = b.Mean[s];
      m.Max[s] = b.Max[s];
      continue;
    }
    m.Min[s] = std::min(a.Min[s], b.Min[s]);
    m.Max[s] = std::max(a.Max[s], b.Max[s]);
    m.Mean[s] = static_cast<float>((a.Mean[s] * na + b.Mean[s] * nb) / (na + nb));
  }
  return m;
}

HistoryRead<HistoryMinute> ReadMinutes(const fs::path& folder, std::int64_t fromMs,
                                       std::int64_t toMs, std::optional<HistoryDevice> device) {
  auto read =
      ReadDays<HistoryMinute>(folder, kMinuteSuffix, kMinuteRecordSize, fromMs, toMs, device,
                              [](std::span<const std::uint8_t> r) { return DecodeMinute(r); });
  // A minute a program closed and the next one went on with is kept as two records: one here.
  std::map<std::uint16_t, std::size_t> lastOf;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < read.Records.size(); ++i) {
    const HistoryMinute& m = read.Records[i];
    const std::uint16_t key = KeyOf(m.Port, m.Address);
    const auto last = lastOf.find(key);
    if (last != lastOf.end() && read.Records[last->second].UtcMs == m.UtcMs) {
      read.Records[last->second] = MergeMinutes(read.Records[last->second], m);
      continue;
    }
    lastOf[key] = kept;
    read.Records[kept++] = m;
  }
  read.Records.resize(kept);
  return read;
}

std::optional<HistorySample> NewestSample(const fs::path& folder) {
  std::error_code ec;
  std::optional<std::int64_t> newestDay;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() == 14 && name.substr(10) == kSecondSuffix) {
      if (auto day = UtcDayStart(std::string_view(name).substr(0, 10))) {
        newestDay = std::max(newestDay.value_or(*day), *day);
      }
    }
  }
  if (!newestDay) {
    return std::nullopt;
  }
  const auto read = ReadSamples(folder, *newestDay, *newestDay + kMsPerDay);
  if (read.Records.empty()) {
    return std::nullopt;
  }
  return read.Records.back();
}

// ---------------------------------------------------------------------------------------------

namespace {

template <typename Record, typename Decode>
HistoryFileRead<Record> ReadFileFrom(const fs::path& file, std::size_t recordSize,
                                     std::uintmax_t offset, Decode decode) {
  HistoryFileRead<Record> read;
  // Only a regular file within the bound (a folder or a FIFO of that name is no history).
  std::error_code ec;
  const std::uintmax_t size = fs::is_regular_file(file, ec) ? fs::file_size(file, ec) : 0;
  std::ifstream in;
  if (!ec && size > 0 && size <= kMaxDayFileBytes) {
    in.open(file, std::ios::binary);
  }
  if (!in) {
    read.Skipped = size > kMaxDayFileBytes ? 1 : 0;
    read.Restarted = offset > 0;
    return read;
  }
  std::string head(kHistoryHeaderSize, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (!HeaderValid(head, recordSize)) {
    read.Skipped = head.empty() ? 0 : 1;
    read.Restarted = offset > 0;
    return read;
  }
  in.clear();
  if (offset < kHistoryHeaderSize || offset > size) {
    read.Restarted = offset > size;
    offset = kHistoryHeaderSize;
  }
  std::string bytes(static_cast<std::size_t>(size - offset), '\0');
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t at = 0;
  for (; at + recordSize <= bytes.size(); at += recordSize) {
    if (std::optional<Record> record = decode(std::span(data + at, recordSize))) {
      read.Records.push_back(*record);
    } else {
      ++read.Skipped;
    }
  }
  read.End = offset + at;
  read.CutShort = at < bytes.size();
  return read;
}

}  // namespace

HistoryFileRead<HistorySample> ReadSampleFileFrom(const fs::path& folder, std::int64_t dayMs,
                                                  std::uintmax_t offset) {
  return ReadFileFrom<HistorySample>(
      folder / (UtcDayName(dayMs) + kSecondSuffix), kSampleRecordSize, offset,
      [](std::span<const std::uint8_t> r) { return DecodeSample(r); });
}

HistoryFileRead<HistoryMinute> ReadMinuteFileFrom(const fs::path& folder, std::int64_t dayMs,
                                                  std::uintmax_t offset) {
  return ReadFileFrom<HistoryMinute>(
      folder / (UtcDayName(dayMs) + kMinuteSuffix), kMinuteRecordSize, offset,
      [](std::span<const std::uint8_t> r) { return DecodeMinute(r); });
}

}  // namespace zornik
