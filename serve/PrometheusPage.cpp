#include "serve/PrometheusPage.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>

namespace zornik {

namespace {

struct Flag {
  std::string_view Name;
  std::uint8_t Bit;
};
constexpr std::array<Flag, 7> kFlags{{
    {"mains", kBitMains},
    {"battery_missing", kBitBatteryAbsent},
    {"charging", kBitCharging},
    {"sensor", kBitSensor},
    {"overload", kBitOverload},
    {"battery_low", kBitDischarged},
    {"on_battery", kBitOnBattery},
}};

// The shortest text that reads back as the same float; nothing for a value that is not finite.
std::optional<std::string> Number(float value) {
  if (!std::isfinite(value)) {
    return std::nullopt;
  }
  std::array<char, 32> text{};
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc()) {
    return std::nullopt;
  }
  return std::string(text.data(), end);
}

// One metric family: its samples are added, then the whole is written if it has any.
class Family {
 public:
  Family(std::string_view name, std::string_view type, std::string_view help)
      : name_(name), type_(type), help_(help) {}

  void Add(std::string_view labels, std::string_view value) {
    samples_ += std::string(name_) + "{" + std::string(labels) + "} " + std::string(value) + "\n";
  }
  void WriteTo(std::string& page) const {
    if (samples_.empty()) {
      return;
    }
    page += "# HELP " + std::string(name_) + " " + std::string(help_) + "\n";
    page += "# TYPE " + std::string(name_) + " " + std::string(type_) + "\n";
    page += samples_;
  }

 private:
  std::string_view name_;
  std::string_view type_;
  std::string_view help_;
  std::string samples_;
};

std::string UnitLabels(const ServedUnit& unit) {
  return "port=\"COM" + std::to_string(unit.PortIndex + 1) + "\",address=\"" +
         std::to_string(unit.Address) + "\",name=\"" + PrometheusLabelValue(unit.Name) + "\"";
}

}  // namespace

std::string PrometheusLabelValue(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '"') {
      escaped += "\\\"";
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

std::string PrometheusPage(const std::vector<ServedUnit>& units, const ServeCounters& counters,
                           std::string_view version) {
  Family build("zornik_build_info", "gauge", "The program's version, in the version label.");
  Family up("zornik_up", "gauge",
            "1 while the unit answers and its readings are known, 0 while it is stale.");
  Family status("zornik_status", "gauge",
                "The unit's status flags, 1 when set; all 0 while zornik_up is 0.");
  Family forced("zornik_forced_shutdown", "gauge",
                "1 while the network's clients of the unit are told to shut down (FSD).");
  Family battery("zornik_battery_voltage_volts", "gauge", "The battery voltage.");
  Family output("zornik_output_voltage_volts", "gauge", "The supply voltage at the output.");
  Family current("zornik_battery_current_amperes", "gauge", "The battery's charge current.");
  Family charge("zornik_battery_charge_ratio", "gauge", "The battery's charge, 0 to 1.");
  Family temperature("zornik_battery_temperature_celsius", "gauge",
                     "The battery temperature, with the sensor fitted.");
  Family requests("zornik_requests_total", "counter", "Requests sent to the unit.");
  Family errors("zornik_errors_total", "counter", "Requests to the unit that failed, by kind.");

  build.Add("version=\"" + PrometheusLabelValue(version) + "\"", "1");
  for (const ServedUnit& unit : units) {
    const std::string labels = UnitLabels(unit);
    const bool fresh = Fresh(unit);
    up.Add(labels, fresh ? "1" : "0");
    const std::uint8_t bits = fresh ? unit.Readings->StatusBits : 0;
    for (const Flag& flag : kFlags) {
      status.Add(labels + ",flag=\"" + std::string(flag.Name) + "\"",
                 (bits & flag.Bit) != 0 ? "1" : "0");
    }
    const bool loadConnected =
        fresh && unit.StatusByte && (*unit.StatusByte & kStatusLoadConnected) != 0;
    status.Add(labels + ",flag=\"load_connected\"", loadConnected ? "1" : "0");
    forced.Add(labels, unit.ForcedShutdown ? "1" : "0");
    if (fresh) {
      const DeviceState& s = *unit.Readings;
      const auto add = [&labels](Family& family, std::optional<std::string> value) {
        if (value) {
          family.Add(labels, *value);
        }
      };
      add(battery, Number(s.BatteryVoltage));
      add(output, Number(s.SupplyVoltage));
      add(current, Number(s.ChargeCurrent));
      add(charge, Number(std::clamp(s.ChargePercent, 0.0F, 100.0F) / 100.0F));
      if ((s.StatusBits & kBitSensor) != 0) {
        add(temperature, Number(s.Temperature));
      }
    }
    UnitCounters counted;
    for (const UnitCounters& c : counters.Units) {
      if (c.PortIndex == unit.PortIndex && c.Address == unit.Address) {
        counted = c;
        break;
      }
    }
    requests.Add(labels, std::to_string(counted.Requests));
    for (std::size_t kind = 0; kind < kRequestErrorKinds; ++kind) {
      errors.Add(labels + ",kind=\"" + std::string(kRequestErrorNames[kind]) + "\"",
                 std::to_string(counted.Errors[kind]));
    }
  }

  std::string page;
  for (const Family* family : {&build, &up, &status, &forced, &battery, &output, &current, &charge,
                               &temperature, &requests, &errors}) {
    family->WriteTo(page);
  }
  return page;
}

}  // namespace zornik
