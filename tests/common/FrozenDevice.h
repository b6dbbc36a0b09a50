// What the frozen simulator's device reports (`zornik-sim --speed 0`, scenario steady): a device
// online with every reading and setting away from zero, for the tests and benchmarks that want the
// main window showing a real device.
#pragma once

#include "protocol/DeviceState.h"

namespace zornik::test {

inline DeviceState FrozenDevice() {
  DeviceState s;
  s.BatteryVoltage = 24.75F;
  s.SupplyVoltage = 24.0F;
  s.ChargeCurrent = 1.2F;
  s.ChargePercent = 60.0F;
  s.Temperature = 25.0F;
  s.CapacityAh = 12;
  s.BatteryPolicy = 0;
  s.BacklightMode = 0;
  s.BuzzerMode = 1;
  s.LowBatteryThreshold = 22.5F;
  s.StatusBits = kBitMains | kBitCharging | kBitSensor;  // 0x0D
  return s;
}

}  // namespace zornik::test
