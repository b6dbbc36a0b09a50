#include "journal/HistoryRead.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <system_error>

namespace zornik {

namespace fs = std::filesystem;

namespace {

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
  for (std::int64_t day = UtcDayOf(fromMs); day < toMs; day += kMsPerDay) {
    bool tooLarge = false;
    std::string bytes;
    try {
      bytes = ReadFile(folder / (UtcDayName(day) + suffix), tooLarge);
    } catch (const std::exception&) {  // no memory for it: the other days are still read
      tooLarge = true;
    }
    if (tooLarge || bytes.size() < kHistoryHeaderSize ||
        !HistoryHeaderValid(bytes.substr(0, kHistoryHeaderSize), recordSize)) {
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

HistoryRead<HistorySample> ReadSamples(const fs::path& folder, std::int64_t fromMs,
                                       std::int64_t toMs, std::optional<HistoryDevice> device) {
  return ReadDays<HistorySample>(folder, kHistorySecondSuffix, kSampleRecordSize, fromMs, toMs,
                                 device,
                                 [](std::span<const std::uint8_t> r) { return DecodeSample(r); });
}

HistoryRead<HistoryMinute> ReadMinutes(const fs::path& folder, std::int64_t fromMs,
                                       std::int64_t toMs, std::optional<HistoryDevice> device) {
  auto read =
      ReadDays<HistoryMinute>(folder, kHistoryMinuteSuffix, kMinuteRecordSize, fromMs, toMs, device,
                              [](std::span<const std::uint8_t> r) { return DecodeMinute(r); });
  // A minute a program closed and the next one went on with is kept as two records: one here.
  std::map<std::uint16_t, std::size_t> lastOf;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < read.Records.size(); ++i) {
    const HistoryMinute& m = read.Records[i];
    const std::uint16_t key = HistoryDeviceKey(m.Port, m.Address);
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
    if (name.size() == 14 && name.substr(10) == kHistorySecondSuffix) {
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
  if (!HistoryHeaderValid(head, recordSize)) {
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
      folder / (UtcDayName(dayMs) + kHistorySecondSuffix), kSampleRecordSize, offset,
      [](std::span<const std::uint8_t> r) { return DecodeSample(r); });
}

HistoryFileRead<HistoryMinute> ReadMinuteFileFrom(const fs::path& folder, std::int64_t dayMs,
                                                  std::uintmax_t offset) {
  return ReadFileFrom<HistoryMinute>(
      folder / (UtcDayName(dayMs) + kHistoryMinuteSuffix), kMinuteRecordSize, offset,
      [](std::span<const std::uint8_t> r) { return DecodeMinute(r); });
}

}  // namespace zornik
