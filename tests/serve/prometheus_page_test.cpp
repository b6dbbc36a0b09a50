// The metrics page: one small page as a whole, then the format's rules over pages of many kinds
// of units.
#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "serve/PrometheusPage.h"

namespace zornik::test {
namespace {

ServedUnit Fresh(std::string name, int port, std::uint8_t address, std::uint8_t bits) {
  ServedUnit unit;
  unit.Name = std::move(name);
  unit.PortIndex = port;
  unit.Address = address;
  unit.Stale = false;
  DeviceState s;
  s.BatteryVoltage = 27.1F;
  s.SupplyVoltage = 230.0F;
  s.ChargeCurrent = 0.5F;
  s.ChargePercent = 87.5F;
  s.Temperature = 25.5F;
  s.StatusBits = bits;
  unit.Readings = s;
  unit.StatusByte = kStatusLoadConnected;
  return unit;
}

TEST(PrometheusPage, TwoUnitsOneStale) {
  ServedUnit stale = Fresh("zornik", 0, 1, kBitMains);
  stale.Stale = true;           // its last readings are not shown
  stale.ForcedShutdown = true;  // shown all the same
  const std::vector<ServedUnit> units{Fresh("rack3", 1, 5, kBitMains | kBitCharging | kBitSensor),
                                      stale};
  ServeCounters counters;
  counters.Units.push_back({1, 5, 120, {3, 1, 0}});
  counters.Units.push_back({2, 5, 7, {7, 0, 0}});  // no unit served there: not shown
  const std::string rack = R"(port="COM2",address="5",name="rack3")";
  const std::string zornik = R"(port="COM1",address="1",name="zornik")";
  std::string expected =
      "# HELP zornik_build_info The program's version, in the version label.\n"
      "# TYPE zornik_build_info gauge\n"
      "zornik_build_info{version=\"1.3\"} 1\n"
      "# HELP zornik_up 1 while the unit answers and its readings are known, 0 while it is "
      "stale.\n"
      "# TYPE zornik_up gauge\n"
      "zornik_up{" +
      rack +
      "} 1\n"
      "zornik_up{" +
      zornik +
      "} 0\n"
      "# HELP zornik_status The unit's status flags, 1 when set; all 0 while zornik_up is 0.\n"
      "# TYPE zornik_status gauge\n";
  for (const auto& [labels, values] :
       std::vector<std::pair<std::string, std::string>>{{rack, "10110001"}, {zornik, "00000000"}}) {
    const char* flags[] = {"mains",    "battery_missing", "charging",   "sensor",
                           "overload", "battery_low",     "on_battery", "load_connected"};
    for (int i = 0; i < 8; ++i) {
      expected += "zornik_status{" + labels + ",flag=\"" + flags[i] + "\"} " + values[i] + "\n";
    }
  }
  expected +=
      "# HELP zornik_forced_shutdown 1 while the network's clients of the unit are told to shut "
      "down (FSD).\n"
      "# TYPE zornik_forced_shutdown gauge\n"
      "zornik_forced_shutdown{" +
      rack + "} 0\nzornik_forced_shutdown{" + zornik +
      "} 1\n"
      "# HELP zornik_battery_voltage_volts The battery voltage.\n"
      "# TYPE zornik_battery_voltage_volts gauge\n"
      "zornik_battery_voltage_volts{" +
      rack +
      "} 27.1\n"
      "# HELP zornik_output_voltage_volts The supply voltage at the output.\n"
      "# TYPE zornik_output_voltage_volts gauge\n"
      "zornik_output_voltage_volts{" +
      rack +
      "} 230\n"
      "# HELP zornik_battery_current_amperes The battery's charge current.\n"
      "# TYPE zornik_battery_current_amperes gauge\n"
      "zornik_battery_current_amperes{" +
      rack +
      "} 0.5\n"
      "# HELP zornik_battery_charge_ratio The battery's charge, 0 to 1.\n"
      "# TYPE zornik_battery_charge_ratio gauge\n"
      "zornik_battery_charge_ratio{" +
      rack +
      "} 0.875\n"
      "# HELP zornik_battery_temperature_celsius The battery temperature, with the sensor "
      "fitted.\n"
      "# TYPE zornik_battery_temperature_celsius gauge\n"
      "zornik_battery_temperature_celsius{" +
      rack +
      "} 25.5\n"
      "# HELP zornik_requests_total Requests sent to the unit.\n"
      "# TYPE zornik_requests_total counter\n"
      "zornik_requests_total{" +
      rack +
      "} 120\n"
      "zornik_requests_total{" +
      zornik +
      "} 0\n"
      "# HELP zornik_errors_total Requests to the unit that failed, by kind.\n"
      "# TYPE zornik_errors_total counter\n"
      "zornik_errors_total{" +
      rack +
      ",kind=\"timeout\"} 3\n"
      "zornik_errors_total{" +
      rack +
      ",kind=\"crc\"} 1\n"
      "zornik_errors_total{" +
      rack +
      ",kind=\"malformed\"} 0\n"
      "zornik_errors_total{" +
      zornik +
      ",kind=\"timeout\"} 0\n"
      "zornik_errors_total{" +
      zornik +
      ",kind=\"crc\"} 0\n"
      "zornik_errors_total{" +
      zornik + ",kind=\"malformed\"} 0\n";
  EXPECT_EQ(PrometheusPage(units, counters, "1.3"), expected);
}

TEST(PrometheusPage, LabelValuesEscaped) {
  struct Case {
    std::string value;
    std::string escaped;
  };
  for (const Case& c : std::vector<Case>{
           {"rack3", "rack3"},
           {R"(a\b)", R"(a\\b)"},
           {R"(say "hi")", R"(say \"hi\")"},
           {"two\nlines", R"(two\nlines)"},
           {"\xD0\xAF\t", "\xD0\xAF\t"},
       }) {
    EXPECT_EQ(PrometheusLabelValue(c.value), c.escaped);
  }
}

// The label values of a sample's braces, unescaped; false if they do not parse.
bool ReadLabels(const std::string& text, std::map<std::string, std::string>& labels) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t eq = text.find("=\"", i);
    if (eq == std::string::npos) {
      return false;
    }
    const std::string name = text.substr(i, eq - i);
    if (!std::regex_match(name, std::regex("[a-zA-Z_][a-zA-Z0-9_]*")) || labels.count(name)) {
      return false;
    }
    std::string value;
    for (i = eq + 2; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\n') {
        return false;
      }
      if (text[i] == '\\') {
        if (++i == text.size()) {
          return false;
        }
        const char e = text[i];
        if (e != '\\' && e != '"' && e != 'n') {
          return false;
        }
        value += e == 'n' ? '\n' : e;
      } else {
        value += text[i];
      }
    }
    if (i == text.size()) {
      return false;
    }
    labels[name] = value;
    ++i;  // the closing quote
    if (i < text.size() && text[i++] != ',') {
      return false;
    }
  }
  return true;
}

TEST(PrometheusPage, KeepsToTheFormat) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  std::vector<ServedUnit> units;
  const std::vector<std::string> names{"rack3", R"(we"ird\name)", "line\nbreak", "", "last"};
  for (std::size_t i = 0; i < names.size(); ++i) {
    units.push_back(Fresh(names[i], static_cast<int>(i), static_cast<std::uint8_t>(i * 50),
                          static_cast<std::uint8_t>(0x7F >> i)));
  }
  units[1].Readings->BatteryVoltage = kNaN;
  units[2].Stale = true;
  units[3].Readings.reset();
  units[3].StatusByte.reset();
  units[4].Readings->ChargePercent = 255.0F;
  units[4].Readings->Temperature = -1e30F;
  units[4].Readings->StatusBits |= kBitSensor;
  ServeCounters counters;
  counters.Units.push_back({4, 200, std::numeric_limits<std::uint64_t>::max(), {1, 2, 3}});

  const std::string page = PrometheusPage(units, counters, "1.3 \"beta\"\\");
  ASSERT_FALSE(page.empty());
  ASSERT_EQ(page.back(), '\n');
  const std::regex help(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) [ -~]+)");
  const std::regex type(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (counter|gauge))");
  const std::regex sample(
      R"(([a-zA-Z_:][a-zA-Z0-9_:]*)\{(.*)\} (-?[0-9]+(\.[0-9]+)?(e[-+][0-9]+)?))");
  std::set<std::string> families;
  std::set<std::string> series;
  std::string family;  // the one whose samples may follow
  std::string lastHelp;
  std::set<std::string> namesSeen;
  std::size_t start = 0;
  while (start < page.size()) {
    const std::size_t end = page.find('\n', start);
    const std::string line = page.substr(start, end - start);
    start = end + 1;
    std::smatch m;
    if (std::regex_match(line, m, help)) {
      EXPECT_TRUE(families.insert(m[1]).second) << "a second HELP: " << line;
      lastHelp = m[1];
      family.clear();
    } else if (std::regex_match(line, m, type)) {
      EXPECT_EQ(m[1], lastHelp) << "TYPE right after its HELP: " << line;
      EXPECT_EQ(m[2] == "counter", m[1].str().ends_with("_total")) << line;
      family = m[1];
    } else if (std::regex_match(line, m, sample)) {
      EXPECT_EQ(m[1], family) << "a sample outside its family: " << line;
      std::map<std::string, std::string> labels;
      EXPECT_TRUE(ReadLabels(m[2], labels)) << line;
      EXPECT_TRUE(series.insert(m[1].str() + "{" + m[2].str() + "}").second) << line;
      if (labels.count("name")) {
        namesSeen.insert(labels["name"]);
        EXPECT_TRUE(labels["port"].starts_with("COM")) << line;
      }
      if (family == "zornik_battery_charge_ratio") {
        EXPECT_LE(std::stod(m[3]), 1.0) << line;
      }
    } else {
      ADD_FAILURE() << "not a line of the format: " << line;
    }
  }
  EXPECT_EQ(namesSeen, (std::set<std::string>(names.begin(), names.end())));
  EXPECT_TRUE(series.count("zornik_build_info{version=\"1.3 \\\"beta\\\"\\\\\"}"));
  // The stale unit and the one without readings: up 0, no readings; the NaN left out.
  for (const std::string& s : series) {
    const bool readings = s.starts_with("zornik_battery_") || s.starts_with("zornik_output_");
    if (s.find(R"(name="line\nbreak")") != std::string::npos ||
        s.find(R"(name="")") != std::string::npos) {
      EXPECT_FALSE(readings) << s;
    }
    EXPECT_FALSE(s.starts_with("zornik_battery_voltage_volts{port=\"COM2\"")) << s;
  }
  EXPECT_EQ(series.count("zornik_requests_total{port=\"COM5\",address=\"200\",name=\"last\"}"), 1U);
}

}  // namespace
}  // namespace zornik::test
