/*
 * Turns samples and minutes into fixed-size byte records and back, maps moments to UTC day names,
 * and folds samples into per-minute records. Encoding writes the fields at fixed offsets and seals
 * the record last; decoding checks size and seal before it reads a field, so a damaged record
 * comes back as nothing. A minute is built by feeding samples to Add, which hands back the
 * previous minute when a sample belongs elsewhere, and by a closing Finish for the one still held.
 * The accumulator's running sums and count live only between those calls.
 */
#include "journal/HistoryFormat.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace zornik {

// Put and Get copy values in the machine's own byte order without swapping, so a big-endian build
// would write files that others misread.
static_assert(std::endian::native == std::endian::little,
              "the history files are little-endian, as the systems built for");

namespace {

constexpr char kMagic[8] = {'Z', 'R', 'N', 'K', 'H', 'I', 'S', 'T'};
// HistoryHeaderValid accepts this number alone, so raising it makes it refuse the files written
// before.
constexpr std::uint32_t kFormat = 1;

std::uint32_t Fnv1a(const std::uint8_t* bytes, std::size_t size) {
  std::uint32_t hash = 2166136261U;
  for (std::size_t i = 0; i < size; ++i) {
    hash = (hash ^ bytes[i]) * 16777619U;
  }
  return hash;
}

// Writes exactly sizeof(T) bytes, so the argument's type decides the field's width on disk. memcpy
// is used because a field's address need not be aligned for T.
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

// The check fills the record's last four bytes and covers all those before them, so every other
// field must be in place first.
void Seal(std::uint8_t* record, std::size_t size) {
  Put(record + size - 4, Fnv1a(record, size - 4));
}
bool Sealed(const std::uint8_t* record, std::size_t size) {
  return Get<std::uint32_t>(record + size - 4) == Fnv1a(record, size - 4);
}

// Rounds down rather than toward zero, so moments before 1970 fall in the right unit: -1 ms over
// 60000 gives quotient 0 and remainder -1, hence -1, the minute starting at -60000.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
std::int64_t MinuteOf(std::int64_t utcMs) {
  return FloorDiv(utcMs, kMsPerMinute) * kMsPerMinute;
}

}  // namespace

std::int64_t UtcDayOf(std::int64_t utcMs) {
  return FloorDiv(utcMs, kMsPerDay) * kMsPerDay;
}

bool HistoryHeaderValid(const std::string& head, std::size_t recordSize) {
  // The size is compared first; the reads at fixed offsets after it rely on all 16 bytes being
  // there.
  return head.size() == kHistoryHeaderSize && std::memcmp(head.data(), kMagic, 8) == 0 &&
         Get<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(head.data()) + 8) == kFormat &&
         Get<std::uint32_t>(reinterpret_cast<const std::uint8_t*>(head.data()) + 12) == recordSize;
}

std::string HistoryHeader(std::size_t recordSize) {
  std::string head(kHistoryHeaderSize, '\0');
  auto* at = reinterpret_cast<std::uint8_t*>(head.data());
  std::memcpy(at, kMagic, 8);
  Put(at + 8, kFormat);
  // Without the cast a 64-bit size_t would put eight bytes at offset 12 and run past the 16-byte
  // header.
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
    // Five floats from offset 12 end at 32, which leaves the last four of the 36 bytes for the
    // check. DecodeSample must use the same offsets.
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
    // Three blocks of five floats start at 16, 36 and 56 and end at 76, just before the check of
    // the 80-byte record.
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
  // Digits alone don't make a date: 2026-02-30 gets this far and is refused here.
  if (!ymd.ok()) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(sys_days{ymd}.time_since_epoch().count()) * kMsPerDay;
}

// ---------------------------------------------------------------------------------------------

std::optional<HistoryMinute> MinuteAccumulator::Add(const HistorySample& sample) {
  std::optional<HistoryMinute> done;
  const std::int64_t minuteMs = MinuteOf(sample.UtcMs);
  // Any change of minute finishes the one held, including a step back in time, so the same minute
  // can be returned more than once.
  if (count_ > 0 && (minuteMs != minute_.UtcMs || sample.Port != minute_.Port ||
                     sample.Address != minute_.Address)) {
    // Finish sets the count to zero, which makes the block below start a new minute with this same
    // sample.
    done = Finish();
  }
  const bool temperature = (sample.Flags & kSampleTemperature) != 0;
  if (count_ == 0) {
    minute_ = HistoryMinute{};
    minute_.UtcMs = minuteMs;
    minute_.Port = sample.Port;
    minute_.Address = sample.Address;
    // All bits start set because each sample can only clear them; starting from 0 would leave the
    // result 0.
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
    // Temperature has its own count, as samples without the sensor are skipped. With n at 1 the
    // value replaces the zero from the reset, which would otherwise pass for a minimum.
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
  // The stored count stops at 65535, while the means below divide by the full count.
  done.Count = static_cast<std::uint16_t>(std::min<std::uint32_t>(count_, 0xFFFF));
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto s = static_cast<std::size_t>(i);
    const std::uint32_t n = i == kTemperatureC ? done.TemperatureCount : count_;
    // A minute with no temperature gets a mean of 0; TemperatureCount of 0 tells that from a real
    // reading.
    done.Mean[s] = n == 0 ? 0.0F : static_cast<float>(sums_[s] / n);
  }
  count_ = 0;
  return done;
}

// Only neighbouring samples are gathered: devices A, B, A within one minute give three records.
std::vector<HistoryMinute> AggregateMinutes(std::span<const HistorySample> samples) {
  std::vector<HistoryMinute> minutes;
  MinuteAccumulator accumulator;
  for (const HistorySample& sample : samples) {
    if (auto done = accumulator.Add(sample)) {
      minutes.push_back(*done);
    }
  }
  // The last minute has no later sample to push it out, so it is fetched here.
  if (auto done = accumulator.Finish()) {
    minutes.push_back(*done);
  }
  return minutes;
}

// Time, port and address are taken from a unchecked, so both records must be of the same device
// and minute.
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
    // A side without samples holds only placeholder zeros, so the other side's values are taken
    // whole.
    if (na == 0) {
      m.Min[s] = b.Min[s];
      m.Mean[s] = b.Mean[s];
      m.Max[s] = b.Max[s];
      continue;
    }
    m.Min[s] = std::min(a.Min[s], b.Min[s]);
    m.Max[s] = std::max(a.Max[s], b.Max[s]);
    // Means are weighted by their sample counts: 10 over 20 samples and 13 over 40 give (200 +
    // 520) / 60 = 12.
    m.Mean[s] = static_cast<float>((a.Mean[s] * na + b.Mean[s] * nb) / (na + nb));
  }
  return m;
}

}  // namespace zornik
