// The hidden temperature buttons "+" and "-": one degree at a time within -55 to 125, in single
// precision, touching nothing but the temperature.
#include <gtest/gtest.h>

#include "tests/monitor/Rig.h"

namespace zornik::test {
namespace {

TEST(TemperatureButtons, StepByOneWithinTheScale) {
  struct Case {
    float from;
    float up;
    float down;
  };
  const Case cases[] = {
      {20.0F, 21.0F, 19.0F},    {125.0F, 125.0F, 124.0F}, {124.5F, 125.5F, 123.5F},
      {125.5F, 125.5F, 124.5F}, {-55.0F, -54.0F, -55.0F}, {-54.5F, -53.5F, -55.5F},
      {-55.5F, -54.5F, -55.5F}, {0.1F, 1.1F, -0.9F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    Rig r;
    DeviceState s;
    s.Temperature = c.from;
    r.device.Replace(s);
    r.engine.Button2Click();
    EXPECT_EQ(r.device.Copy().Temperature, c.up);
    r.device.Replace(s);
    r.engine.Button3Click();
    EXPECT_EQ(r.device.Copy().Temperature, c.down);
  }
}

TEST(TemperatureButtons, OnlyTheTemperatureChangesAndNothingIsSent) {
  const struct {
    const char* name;
    void (MonitorEngine::*click)();
    float temperature;
  } cases[] = {{"+", &MonitorEngine::Button2Click, 1.0F},
               {"-", &MonitorEngine::Button3Click, -1.0F}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    r.Opened();
    r.Choose("5");
    r.Quiet();
    DeviceState s;
    s.BatteryVoltage = 25;
    s.CapacityAh = 4;
    s.StatusBits = 0x7F;
    r.device.Replace(s);
    (r.engine.*c.click)();
    DeviceState expected = s;
    expected.Temperature = c.temperature;
    EXPECT_EQ(r.device.Copy(), expected);
    EXPECT_EQ(r.log, Log{});
  }
}

}  // namespace
}  // namespace zornik::test
