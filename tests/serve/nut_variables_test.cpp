// A unit's variables for the network UPS protocol: the values and their forms, the status words
// from the bits, and what is left out.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "serve/NutVariables.h"

namespace zornik::test {
namespace {

DeviceState Readings(std::uint8_t bits) {
  DeviceState s;
  s.BatteryVoltage = 26.456F;
  s.SupplyVoltage = 229.9F;
  s.ChargeCurrent = 1.5F;
  s.ChargePercent = 87.6F;
  s.Temperature = 24.25F;
  s.CapacityAh = 7;
  s.BuzzerMode = 1;
  s.LowBatteryThreshold = 21.5F;
  s.StatusBits = bits;
  return s;
}

ServedUnit Unit(std::uint8_t bits, std::optional<std::uint8_t> statusByte = 0x01) {
  ServedUnit unit;
  unit.Name = "rack3";
  unit.Stale = false;
  unit.Readings = Readings(bits);
  unit.StatusByte = statusByte;
  return unit;
}

std::optional<std::string> Value(const ServedUnit& unit, std::string_view name) {
  for (const NutVariable& v : NutVariables(unit)) {
    if (v.Name == name) {
      return v.Value;
    }
  }
  return std::nullopt;
}

TEST(NutVariables, AllOfAUnitWithItsSensor) {
  const std::vector<NutVariable> expected{
      {"battery.capacity", "7"},
      {"battery.charge", "88"},
      {"battery.current", "1.50"},
      {"battery.temperature", "24.2"},  // 24.25F is 24.25 exactly: rounded to even
      {"battery.voltage", "26.46"},
      {"battery.voltage.low", "21.50"},
      {"device.mfr", "ZORNIK"},
      {"device.model", "ZORNIK UPS"},
      {"device.type", "ups"},
      {"output.voltage", "229.90"},
      {"ups.beeper.status", "enabled"},
      {"ups.mfr", "ZORNIK"},
      {"ups.model", "ZORNIK UPS"},
      {"ups.status", "OL CHRG"},
  };
  EXPECT_EQ(NutVariables(Unit(kBitMains | kBitCharging | kBitSensor)), expected);
}

TEST(NutVariables, StatusWordsFromTheBits) {
  struct Case {
    std::uint8_t bits;
    std::optional<std::uint8_t> statusByte;
    bool forced;
    std::string status;
  };
  for (const Case& c : std::vector<Case>{
           {kBitMains, 0x01, false, "OL"},
           {kBitMains, std::nullopt, false, "OL"},
           {kBitMains | kBitCharging, 0x01, false, "OL CHRG"},
           {kBitOnBattery, 0x01, false, "OB DISCHRG"},
           {kBitOnBattery | kBitDischarged, 0x01, false, "OB DISCHRG LB"},
           {kBitOnBattery | kBitDischarged, 0x01, true, "FSD OB DISCHRG LB"},
           {kBitMains | kBitCharging | kBitDischarged, 0x01, false, "OL CHRG LB"},
           {kBitMains | kBitOverload, 0x01, false, "OL OVER"},
           {kBitOnBattery | kBitOverload, 0x01, true, "FSD OB DISCHRG OVER"},
           {0, 0x00, false, "OB OFF"},  // no mains, the battery not feeding: the load cut
           {kBitMains, 0xFE, false, "OL OFF"},
           {kBitMains | kBitOnBattery, 0x01, false, "OL DISCHRG"},
           {kBitMains | kBitBatteryAbsent, 0x01, false, "ALARM OL"},
           {kBitBatteryAbsent | kBitDischarged | kBitOverload, 0x00, true,
            "FSD ALARM OB LB OVER OFF"},
           {kBitMains | kBitSensor, 0x01, false, "OL"},
       }) {
    ServedUnit unit = Unit(c.bits, c.statusByte);
    unit.ForcedShutdown = c.forced;
    EXPECT_EQ(Value(unit, "ups.status"), c.status) << int{c.bits};
    EXPECT_EQ(Value(unit, "ups.alarm").has_value(), (c.bits & kBitBatteryAbsent) != 0);
  }
  EXPECT_EQ(Value(Unit(kBitBatteryAbsent), "ups.alarm"), "Battery missing");
}

TEST(NutVariables, ValuesAndWhatIsLeftOut) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    void (*change)(DeviceState&);
    std::string name;
    std::optional<std::string> value;
  };
  for (const Case& c : std::vector<Case>{
           {"no sensor", [](DeviceState&) {}, "battery.temperature", std::nullopt},
           {"sensor", [](DeviceState& s) { s.StatusBits |= kBitSensor; }, "battery.temperature",
            "24.2"},
           {"below zero",
            [](DeviceState& s) {
              s.StatusBits |= kBitSensor;
              s.Temperature = -5.06F;
            },
            "battery.temperature", "-5.1"},
           {"minus zero", [](DeviceState& s) { s.ChargeCurrent = -0.001F; }, "battery.current",
            "0.00"},
           {"discharge", [](DeviceState& s) { s.ChargeCurrent = -2.345F; }, "battery.current",
            "-2.35"},
           {"charge over 100", [](DeviceState& s) { s.ChargePercent = 255.0F; }, "battery.charge",
            "100"},
           {"charge below 0", [](DeviceState& s) { s.ChargePercent = -3.0F; }, "battery.charge",
            "0"},
           {"NaN voltage", [](DeviceState& s) { s.BatteryVoltage = kNaN; }, "battery.voltage",
            std::nullopt},
           {"NaN charge", [](DeviceState& s) { s.ChargePercent = kNaN; }, "battery.charge",
            std::nullopt},
           {"infinite supply", [](DeviceState& s) { s.SupplyVoltage = -kInf; }, "output.voltage",
            std::nullopt},
           {"huge threshold", [](DeviceState& s) { s.LowBatteryThreshold = 1e6F; },
            "battery.voltage.low", "1000000.00"},
           {"buzzer off", [](DeviceState& s) { s.BuzzerMode = 0; }, "ups.beeper.status",
            "disabled"},
           {"buzzer unknown", [](DeviceState& s) { s.BuzzerMode = 2; }, "ups.beeper.status",
            std::nullopt},
           {"capacity", [](DeviceState& s) { s.CapacityAh = 255; }, "battery.capacity", "255"},
       }) {
    ServedUnit unit = Unit(kBitMains);
    c.change(*unit.Readings);
    EXPECT_EQ(Value(unit, c.name), c.value) << c.what;
  }
}

TEST(NutVariables, WithoutReadingsOnlyTheFixedOnes) {
  ServedUnit unit;
  unit.StatusByte = 0x00;
  std::vector<std::string> names;
  for (const NutVariable& v : NutVariables(unit)) {
    names.push_back(v.Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"device.mfr", "device.model", "device.type", "ups.mfr",
                                             "ups.model"}));
}

TEST(NutVariables, EveryNameServedIsDescribedAndNoValueNeedsEscaping) {
  ServedUnit unit = Unit(0x7F, 0x00);
  unit.ForcedShutdown = true;
  for (const NutVariable& v : NutVariables(unit)) {
    const NutVariableInfo* info = FindNutVariable(v.Name);
    ASSERT_NE(info, nullptr) << v.Name;
    EXPECT_FALSE(info->Description.empty());
    EXPECT_TRUE(info->Type == "NUMBER" || info->Type.starts_with("STRING:")) << v.Name;
    if (info->Type == "NUMBER") {
      EXPECT_EQ(v.Value.find_first_not_of("-.0123456789"), std::string::npos) << v.Value;
    } else {
      EXPECT_LE(v.Value.size(), std::stoul(std::string(info->Type.substr(7)))) << v.Name;
    }
    for (const char ch : v.Value) {
      EXPECT_TRUE(ch >= 0x20 && ch < 0x7F && ch != '"' && ch != '\\') << v.Name;
    }
  }
  for (const char* name : {"input.voltage", "ups.load", "battery.runtime", "", "ups"}) {
    EXPECT_EQ(FindNutVariable(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace zornik::test
