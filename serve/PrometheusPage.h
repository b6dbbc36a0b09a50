// The metrics page: the watched units' readings, status flags and request counters in the
// Prometheus text exposition format 0.0.4.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "serve/ServedUnit.h"

namespace zornik {

// Why a request to a unit failed.
enum class RequestError : std::uint8_t {
  kTimeout,    // no reply in time
  kCrc,        // a reply with a wrong checksum
  kMalformed,  // a reply of the wrong length, function or address
};
inline constexpr std::size_t kRequestErrorKinds = 3;
// The `kind` label of each, in the order above.
inline constexpr std::array<std::string_view, kRequestErrorKinds> kRequestErrorNames{
    "timeout", "crc", "malformed"};

// The requests sent to one unit since the program started, and those that failed by kind.
struct UnitCounters {
  int PortIndex = 0;
  std::uint8_t Address = 0;
  std::uint64_t Requests = 0;
  std::array<std::uint64_t, kRequestErrorKinds> Errors{};  // indexed by RequestError
};

struct ServeCounters {
  std::vector<UnitCounters> Units;
};

// The page, families in this order, each with one HELP and one TYPE line, samples without
// timestamps; every unit's samples labelled port ("COM1"), address ("5") and name:
//   zornik_build_info{version}             1
//   zornik_up                              1 while the unit answers and its readings are known
//   zornik_status{flag}                    0 or 1 for each of mains, battery_missing, charging,
//                                          sensor, overload, battery_low, on_battery,
//                                          load_connected, for every unit; all 0 while
//                                          zornik_up is 0, and load_connected 0 until a status
//                                          reply came: read them together with zornik_up
//   zornik_battery_voltage_volts, zornik_output_voltage_volts, zornik_battery_current_amperes,
//   zornik_battery_charge_ratio (0-1), zornik_battery_temperature_celsius (with the sensor only)
//                                          the readings, only while zornik_up is 1 and only
//                                          finite ones
//   zornik_requests_total, zornik_errors_total{kind}
//                                          counters for every unit, 0 for a unit `counters` does
//                                          not list (matched by port and address)
// A family with no sample is left out whole.
std::string PrometheusPage(const std::vector<ServedUnit>& units, const ServeCounters& counters,
                           std::string_view version);

// A label value as the format writes it between its quotes: backslash, double quote and line
// feed escaped.
std::string PrometheusLabelValue(std::string_view value);

}  // namespace zornik
