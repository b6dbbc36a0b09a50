#include "protocol/DeviceState.h"

namespace zornik {

namespace {

// Register r occupies reply bytes 3 + 2r (high) and 4 + 2r (low).
constexpr std::size_t High(std::size_t reg) {
  return 3 + 2 * reg;
}
constexpr std::size_t Low(std::size_t reg) {
  return 4 + 2 * reg;
}

}  // namespace

DeviceState DecodeRegisterReply(std::span<const std::uint8_t, kRegisterReplyLength> reply) {
  const std::uint8_t* b = reply.data();
  DeviceState s;
  s.BatteryVoltage = FloatFromWire(b + High(kRegBatteryVoltage));
  s.SupplyVoltage = FloatFromWire(b + High(kRegSupplyVoltage));
  s.ChargeCurrent = FloatFromWire(b + High(kRegChargeCurrent));
  s.ChargePercent = static_cast<float>(b[Low(kRegChargePercent)]);
  s.Temperature = FloatFromWire(b + High(kRegTemperature));
  s.CapacityAh = b[Low(kRegCapacity)];
  s.BatteryPolicy = b[Low(kRegBatteryPolicy)];
  s.BacklightMode = b[Low(kRegBacklight)];
  s.BuzzerMode = b[Low(kRegBuzzer)];
  s.LowBatteryThreshold = FloatFromWire(b + High(kRegThreshold));
  s.StatusBits = b[Low(kRegStatusBits)];
  return s;
}

}  // namespace zornik
