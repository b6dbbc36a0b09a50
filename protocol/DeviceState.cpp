#include "protocol/DeviceState.h"

#include <array>
#include <bit>
#include <cstddef>
#include <tuple>
#include <utility>

namespace zornik {

namespace {

// Register r occupies reply bytes 3 + 2r (high) and 4 + 2r (low).
constexpr std::size_t High(std::size_t reg) {
  return 3 + 2 * reg;
}
constexpr std::size_t Low(std::size_t reg) {
  return 4 + 2 * reg;
}

// The bytes of one field: equal bytes, the same value bit for bit.
template <typename Field>
std::array<std::byte, sizeof(Field)> BytesOf(const Field& field) {
  return std::bit_cast<std::array<std::byte, sizeof(Field)>>(field);
}

// Every field of the record, without its padding. One name per field: a field added to
// DeviceState stops this from compiling until it is named here too.
auto Fields(const DeviceState& s) {
  const auto& [f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10] = s;
  return std::tie(f0, f1, f2, f3, f4, f5, f6, f7, f8, f9, f10);
}

}  // namespace

bool SameBits(const DeviceState& a, const DeviceState& b) {
  const auto fa = Fields(a);
  const auto fb = Fields(b);
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return ((BytesOf(std::get<I>(fa)) == BytesOf(std::get<I>(fb))) && ...);
  }
  (std::make_index_sequence<std::tuple_size_v<decltype(fa)>>{});
}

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
