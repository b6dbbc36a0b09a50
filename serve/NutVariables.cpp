#include "serve/NutVariables.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace zornik {

namespace {

constexpr std::string_view kMaker = "ZORNIK";
constexpr std::string_view kModel = "ZORNIK UPS";

// Sorted by name.
constexpr std::array<NutVariableInfo, 15> kVariables{{
    {"battery.capacity", "Battery capacity (Ah)", "NUMBER"},
    {"battery.charge", "Battery charge (percent)", "NUMBER"},
    {"battery.current", "Battery current (A)", "NUMBER"},
    {"battery.temperature", "Battery temperature (degrees C)", "NUMBER"},
    {"battery.voltage", "Battery voltage (V)", "NUMBER"},
    {"battery.voltage.low", "Battery voltage the battery counts as discharged at (V)", "NUMBER"},
    {"device.mfr", "Device manufacturer", "STRING:32"},
    {"device.model", "Device model", "STRING:32"},
    {"device.type", "Device type", "STRING:8"},
    {"output.voltage", "Output voltage (V)", "NUMBER"},
    {"ups.alarm", "UPS alarms", "STRING:64"},
    {"ups.beeper.status", "UPS beeper status", "STRING:8"},
    {"ups.mfr", "UPS manufacturer", "STRING:32"},
    {"ups.model", "UPS model", "STRING:32"},
    {"ups.status", "UPS status", "STRING:64"},
}};

// `value` with `decimals` digits after a point, whatever the locale; nothing for a value that is
// not finite. A value that rounds to zero has no minus sign.
std::optional<std::string> Decimal(float value, int decimals) {
  if (!std::isfinite(value)) {
    return std::nullopt;
  }
  std::array<char, 64> text{};
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), static_cast<double>(value),
                    std::chars_format::fixed, decimals);
  if (error != std::errc()) {
    return std::nullopt;  // a float's fixed text is at most 39 digits and its decimals
  }
  std::string result(text.data(), end);
  if (result.front() == '-' && result.find_first_not_of("-0.") == std::string::npos) {
    result.erase(0, 1);
  }
  return result;
}

std::optional<std::string> Alarm(const DeviceState& s) {
  if ((s.StatusBits & kBitBatteryAbsent) != 0) {
    return "Battery missing";
  }
  return std::nullopt;
}

std::string StatusWords(const ServedUnit& unit, const DeviceState& s) {
  std::string words;
  const auto add = [&words](std::string_view word) {
    if (!words.empty()) {
      words += ' ';
    }
    words += word;
  };
  const auto has = [&s](std::uint8_t bit) { return (s.StatusBits & bit) != 0; };
  if (unit.ForcedShutdown) {
    add("FSD");
  }
  if (Alarm(s)) {
    add("ALARM");
  }
  add(has(kBitMains) ? "OL" : "OB");
  if (has(kBitCharging)) {
    add("CHRG");
  }
  if (has(kBitOnBattery) && !has(kBitCharging)) {
    add("DISCHRG");
  }
  if (has(kBitDischarged)) {
    add("LB");
  }
  if (has(kBitOverload)) {
    add("OVER");
  }
  if (unit.StatusByte && (*unit.StatusByte & kStatusLoadConnected) == 0) {
    add("OFF");
  }
  return words;
}

}  // namespace

std::vector<NutVariable> NutVariables(const ServedUnit& unit) {
  std::vector<NutVariable> variables{
      {"device.mfr", std::string(kMaker)},
      {"device.model", std::string(kModel)},
      {"device.type", "ups"},
      {"ups.mfr", std::string(kMaker)},
      {"ups.model", std::string(kModel)},
  };
  if (unit.Readings) {
    const DeviceState& s = *unit.Readings;
    const auto add = [&variables](std::string_view name, std::optional<std::string> value) {
      if (value) {
        variables.push_back({std::string(name), std::move(*value)});
      }
    };
    add("battery.voltage", Decimal(s.BatteryVoltage, 2));
    add("output.voltage", Decimal(s.SupplyVoltage, 2));
    add("battery.current", Decimal(s.ChargeCurrent, 2));
    add("battery.charge", Decimal(std::clamp(s.ChargePercent, 0.0F, 100.0F), 0));
    if ((s.StatusBits & kBitSensor) != 0) {
      add("battery.temperature", Decimal(s.Temperature, 1));
    }
    add("battery.capacity", std::to_string(s.CapacityAh));
    add("battery.voltage.low", Decimal(s.LowBatteryThreshold, 2));
    if (s.BuzzerMode <= 1) {
      add("ups.beeper.status", s.BuzzerMode == 1 ? "enabled" : "disabled");
    }
    add("ups.alarm", Alarm(s));
    add("ups.status", StatusWords(unit, s));
  }
  std::sort(variables.begin(), variables.end(),
            [](const NutVariable& a, const NutVariable& b) { return a.Name < b.Name; });
  return variables;
}

const NutVariableInfo* FindNutVariable(std::string_view name) {
  const auto* found = std::lower_bound(
      kVariables.begin(), kVariables.end(), name,
      [](const NutVariableInfo& info, std::string_view n) { return info.Name < n; });
  return found != kVariables.end() && found->Name == name ? &*found : nullptr;
}

}  // namespace zornik
