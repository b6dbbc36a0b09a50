// The history's day files as they lie on disk: the records (a sample, a device's minute), their
// fixed-size little-endian encoding with a check each, the header, the files' names per UTC day,
// and how samples add up into minutes. No file access; no Qt.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The device a record is of.
struct HistoryDevice {
  std::uint8_t Port = 0;
  std::uint8_t Address = 0;
  friend bool operator==(const HistoryDevice&, const HistoryDevice&) = default;
};

// One number per device (port and address), for keeping something per device.
inline std::uint16_t HistoryDeviceKey(std::uint8_t port, std::uint8_t address) {
  return static_cast<std::uint16_t>((port << 8) | address);
}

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
// Whether `head` is the header of a file of records of `recordSize` bytes.
bool HistoryHeaderValid(const std::string& head, std::size_t recordSize);

// The day files' names: the UTC day, then this (per-second samples, per-minute records).
inline constexpr const char* kHistorySecondSuffix = ".sec";
inline constexpr const char* kHistoryMinuteSuffix = ".min";

// "2026-12-16" for the UTC day of `utcMs`, and back (nothing for another text).
std::string UtcDayName(std::int64_t utcMs);
std::optional<std::int64_t> UtcDayStart(std::string_view dayName);
// The start of the UTC day of `utcMs`.
std::int64_t UtcDayOf(std::int64_t utcMs);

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

}  // namespace zornik
