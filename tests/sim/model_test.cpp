#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "tests/common/FrozenDevice.h"
#include "tools/sim/UpsModel.h"

namespace zornik::sim {
namespace {

// What a unit reports at model time 0, per scenario: the frozen values (speed 0) documented in
// the README, which other tests compare against.
TEST(UpsModel, StartValuesOfEachScenario) {
  struct Case {
    Scenario scenario;
    DeviceState expected;
    std::uint8_t status_byte;
  };
  const DeviceState steady = test::FrozenDevice();  // status bits 0x0D

  DeviceState outage = steady;
  outage.BatteryVoltage = 24.0F;  // 30 %: 23.75 V at rest plus 0.25 V of bulk charge
  outage.ChargePercent = 30.0F;

  DeviceState sensor = steady;
  sensor.Temperature = -127.0F;  // the first 20 s of each minute: no sensor
  sensor.StatusBits = kBitMains | kBitCharging;

  const Case cases[] = {
      {Scenario::kSteady, steady, 0x01},
      {Scenario::kOutage, outage, 0x01},
      {Scenario::kFaultySensor, sensor, 0x01},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.scenario));
    UpsModel m(c.scenario);
    m.Advance(0.0);
    EXPECT_EQ(m.State(), c.expected);
    EXPECT_EQ(m.StatusByte(), c.status_byte);
  }
}

TEST(UpsModel, RegistersCarryTheStateInTheDeviceEncoding) {
  const UpsModel m;
  const auto regs = m.Registers();
  const std::uint16_t expected[kRegisterCount] = {0x41C6, 0x0000, 0x41C0, 0x0000, 0x3F99, 0x999A,
                                                  0x003C, 0x41C8, 0x0000, 0x000C, 0x0000, 0x0000,
                                                  0x0001, 0x41B4, 0x0000, 0x000D};
  for (std::size_t r = 0; r < kRegisterCount; ++r) {
    EXPECT_EQ(regs[r], expected[r]) << "register " << r;
  }
}

// On mains the battery charges: the charge current falls from a tenth of the capacity, the level
// and the voltage rise, until the battery is full and charging stops.
TEST(UpsModel, ChargingOnMainsRunsToFull) {
  UpsModel m;
  DeviceState last = m.State();
  bool full = false;
  for (int hour = 1; hour <= 30; ++hour) {
    m.Advance(3600.0);
    const DeviceState s = m.State();
    SCOPED_TRACE(hour);
    EXPECT_LE(s.ChargeCurrent, last.ChargeCurrent);
    EXPECT_GE(s.ChargePercent, last.ChargePercent);
    if (s.ChargeCurrent > 0.0F) {
      EXPECT_GE(s.BatteryVoltage, last.BatteryVoltage);
    }
    EXPECT_EQ(s.SupplyVoltage, 24.0F);
    EXPECT_TRUE(s.StatusBits & kBitMains);
    full = s.ChargePercent == 100.0F && s.ChargeCurrent == 0.0F;
    EXPECT_EQ((s.StatusBits & kBitCharging) != 0, s.ChargeCurrent > 0.0F);
    last = s;
  }
  EXPECT_TRUE(full);
  EXPECT_FLOAT_EQ(last.BatteryVoltage, 25.5F);  // at rest once charging has ended
  // After one hour from 60 % the battery has taken about 10 % (a tenth of its capacity).
  UpsModel hour;
  hour.Advance(3600.0);
  EXPECT_NEAR(hour.ChargeLevel(), 69.0, 1.5);
}

TEST(UpsModel, TemperatureDriftsWithTheSensorBitSet) {
  UpsModel m;
  float lowest = 100.0F;
  float highest = -100.0F;
  for (int i = 0; i < 120; ++i) {
    m.Advance(10.0);
    const DeviceState s = m.State();
    ASSERT_TRUE(s.StatusBits & kBitSensor);
    lowest = std::min(lowest, s.Temperature);
    highest = std::max(highest, s.Temperature);
  }
  EXPECT_NEAR(lowest, 22.0F, 0.1F);
  EXPECT_NEAR(highest, 28.0F, 0.1F);
}

TEST(UpsModel, FaultySensorComesAndGoesEachMinute) {
  struct Case {
    double at;
    bool sensor_bit;
    float temperature;  // NaN: a normal reading between 22 and 28
  };
  const float kNormal = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {5, false, -127.0F}, {19.5, false, -127.0F}, {20.5, true, 85.0F},  {29.5, true, 85.0F},
      {31, true, kNormal}, {59, true, kNormal},    {65, false, -127.0F}, {85, true, 85.0F},
  };
  UpsModel m(Scenario::kFaultySensor);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.at);
    m.Advance(c.at - m.Time());
    const DeviceState s = m.State();
    EXPECT_EQ((s.StatusBits & kBitSensor) != 0, c.sensor_bit);
    if (std::isnan(c.temperature)) {
      EXPECT_GT(s.Temperature, 22.0F);
      EXPECT_LT(s.Temperature, 28.0F);
    } else {
      EXPECT_EQ(s.Temperature, c.temperature);
    }
  }
}

// The outage script seen second by second: each change of state, in order.
std::vector<std::string> OutageStory(std::uint8_t policy) {
  UpsModel m(Scenario::kOutage);
  const std::uint16_t value[] = {policy};
  m.WriteRegisters(kRegBatteryPolicy, value);
  std::vector<std::string> story;
  std::uint8_t bits = m.State().StatusBits;
  std::uint8_t load = m.StatusByte();
  for (int t = 0; t < 4 * 3600; ++t) {
    m.Advance(1.0);
    const DeviceState s = m.State();
    if (s.StatusBits != bits || m.StatusByte() != load) {
      std::string what;
      if ((s.StatusBits ^ bits) & kBitOnBattery) {
        what += (s.StatusBits & kBitOnBattery) ? "on battery;" : "mains back;";
      }
      if ((s.StatusBits ^ bits) & kBitDischarged) {
        what += (s.StatusBits & kBitDischarged) ? "discharged;" : "recharged;";
      }
      if (m.StatusByte() != load) {
        what += m.StatusByte() ? "load on;" : "load off;";
      }
      if (!what.empty()) {
        story.push_back(what);
      }
      bits = s.StatusBits;
      load = m.StatusByte();
    }
    if (!m.MainsPresent()) {
      EXPECT_EQ(s.ChargeCurrent, 0.0F);
      EXPECT_EQ(s.SupplyVoltage,
                m.LoadConnected() ? static_cast<float>(s.BatteryVoltage - 0.5) : 0.0F);
    }
  }
  return story;
}

TEST(UpsModel, OutageScriptFollowsTheBatteryPolicy) {
  // Disconnect at discharge: the load goes as soon as the battery falls below the threshold.
  EXPECT_EQ(OutageStory(0), (std::vector<std::string>{"on battery;", "discharged;load off;",
                                                      "mains back;load on;", "recharged;"}));
  // Always connected: the signal comes at the threshold, the load stays until the battery is empty.
  EXPECT_EQ(OutageStory(1), (std::vector<std::string>{"on battery;", "discharged;", "load off;",
                                                      "mains back;load on;", "recharged;"}));
}

TEST(UpsModel, OutageTimeline) {
  UpsModel m(Scenario::kOutage);
  m.Advance(9.5);
  EXPECT_TRUE(m.MainsPresent());
  m.Advance(1.0);
  EXPECT_FALSE(m.MainsPresent());
  double dropped = 0;
  while (m.LoadConnected() && m.Time() < 3600) {
    m.Advance(1.0);
  }
  dropped = m.Time();
  // From 30 % at 5 A on 12 Ah the loaded voltage reaches 22.5 V near 21.7 %: about 12 minutes
  // (--help gives the phases at --speed 10: the load dropped at 73 s, the mains back at 85 s).
  EXPECT_NEAR(dropped, 733, 5);
  EXPECT_NEAR(m.State().BatteryVoltage, 23.54F, 0.05F);  // at rest again, without the load
  m.Advance(119.0);
  EXPECT_FALSE(m.MainsPresent());
  m.Advance(2.0);
  EXPECT_TRUE(m.MainsPresent());
  EXPECT_TRUE(m.LoadConnected());
}

// Settings act on the model at once, without time passing.
TEST(UpsModel, ThresholdAndPolicyActOnTheModel) {
  const auto threshold = [](float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(bits >> 16),
                                      static_cast<std::uint16_t>(bits & 0xFFFF)};
  };
  struct Case {
    const char* name;
    std::uint8_t policy;
    float threshold;
    bool discharged;
    bool load;
  };
  const Case cases[] = {
      {"default threshold", 0, 22.5F, false, true},
      {"threshold above the battery, disconnect", 0, 26.0F, true, false},
      {"threshold above the battery, always connected", 1, 26.0F, true, true},
      {"threshold not a number", 0, std::numeric_limits<float>::quiet_NaN(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpsModel m(Scenario::kOutage);
    m.Advance(15.0);  // on battery, about 23.2 V under load
    const std::uint16_t policy[] = {c.policy};
    m.WriteRegisters(kRegBatteryPolicy, policy);
    m.WriteRegisters(kRegThreshold, threshold(c.threshold));
    EXPECT_EQ(m.Discharged(), c.discharged);
    EXPECT_EQ(m.LoadConnected(), c.load);
    EXPECT_EQ((m.State().StatusBits & kBitDischarged) != 0, c.discharged);
    EXPECT_EQ(m.StatusByte(), c.load ? 1 : 0);
  }
  // On mains a high threshold drops nothing.
  UpsModel mains;
  mains.WriteRegisters(kRegThreshold, threshold(26.0F));
  EXPECT_TRUE(mains.LoadConnected());
  EXPECT_FALSE(mains.Discharged());
}

TEST(UpsModel, CapacitySetsTheChargeCurrentAndZeroIsHarmless) {
  struct Case {
    std::uint16_t written;
    std::uint8_t reported;
    float current;
  };
  const Case cases[] = {{20, 20, 2.0F}, {4, 4, 0.4F}, {0x0105, 5, 0.5F}, {0, 0, 0.1F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    UpsModel m;
    const std::uint16_t v[] = {c.written};
    m.WriteRegisters(kRegCapacity, v);
    m.Advance(1.0);
    const DeviceState s = m.State();
    EXPECT_EQ(s.CapacityAh, c.reported);
    EXPECT_NEAR(s.ChargeCurrent, c.current, 1e-3F);
    EXPECT_NEAR(s.BatteryVoltage, 24.75F, 1e-2F);  // the same 0.25 V over the battery in bulk
    EXPECT_TRUE(std::isfinite(s.BatteryVoltage));
  }
}

TEST(UpsModel, AnyThresholdBitPatternComesBackUnchanged) {
  UpsModel m;
  const std::uint16_t nan_payload[] = {0x7FC1, 0x2345};
  m.WriteRegisters(kRegThreshold, nan_payload);
  m.Advance(10.0);
  const auto regs = m.Registers();
  EXPECT_EQ(regs[kRegThreshold], 0x7FC1);
  EXPECT_EQ(regs[kRegThreshold + 1], 0x2345);
}

TEST(UpsModel, LongJumpsOfModelTimeStayCheap) {
  UpsModel m(Scenario::kOutage);
  m.Advance(1e9);  // a month at high speed in one request: bounded number of steps
  EXPECT_DOUBLE_EQ(m.Time(), 1e9);
  EXPECT_TRUE(m.MainsPresent());
  EXPECT_EQ(m.State().ChargePercent, 100.0F);
}

}  // namespace
}  // namespace zornik::sim
