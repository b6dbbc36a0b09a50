// The device's last reported values, decoded from the 16 holding registers, and the one shared
// instance that the receiver replaces and the display copies.
#pragma once

#include <cstdint>
#include <span>

#include "protocol/Frames.h"

namespace zornik {

// Status bits (register 15, low byte); bit i lights status lamp i.
enum StatusBit : std::uint8_t {
  kBitMains = 0x01,          // running on mains power
  kBitBatteryAbsent = 0x02,  // battery absent
  kBitCharging = 0x04,       // battery charging
  kBitSensor = 0x08,         // temperature sensor present
  kBitOverload = 0x10,       // overload
  kBitDischarged = 0x20,     // battery discharged
  kBitOnBattery = 0x40,      // running on battery
};

// Bit 0 of the status byte of a status reply: the load is connected.
inline constexpr std::uint8_t kStatusLoadConnected = 0x01;

struct DeviceState {
  float BatteryVoltage = 0.0F;       // V, registers 0-1
  float SupplyVoltage = 0.0F;        // V, registers 2-3
  float ChargeCurrent = 0.0F;        // A, registers 4-5
  float ChargePercent = 0.0F;        // %, register 6 (low byte, 0-255)
  float Temperature = 0.0F;          // degrees Celsius, registers 7-8
  std::uint8_t CapacityAh = 0;       // register 9
  std::uint8_t BatteryPolicy = 0;    // register 10: 0 disconnect at discharge, 1 always connected
  std::uint8_t BacklightMode = 0;    // register 11: 0 automatic, 1 always on
  std::uint8_t BuzzerMode = 0;       // register 12: 0 off, 1 on
  float LowBatteryThreshold = 0.0F;  // V, registers 13-14
  std::uint8_t StatusBits = 0;       // register 15 (low byte)

  friend bool operator==(const DeviceState&, const DeviceState&) = default;
};

// The eleven fields above fill 29 bytes, padded to 32. SameBits compares them one by one: a field
// added or widened changes the size and stops the build here, and one added into the padding stops
// SameBits from compiling, so that no field is left out of the comparison (else a picture drawn
// from a changed record would be taken for the one already shown).
static_assert(sizeof(DeviceState) == 32, "a DeviceState field was added or changed: see SameBits");

// The same record bit for bit: every field compared by its bytes, so a float -0 differs from 0
// and a NaN equals the same NaN (operator== compares the floats' values).
bool SameBits(const DeviceState& a, const DeviceState& b);

// The range of readings the device reports, at both ends included.
struct ReadingRange {
  float lowest;
  float highest;
};

// The battery temperature, degrees Celsius: the range of the device's sensor, the scale of the
// thermometer and the limits of the hidden temperature buttons.
inline constexpr ReadingRange kTemperatureRange{-55.0F, 125.0F};

// Decodes an accepted register reply (checksum right, function 03). A pure function of the bytes:
// float bit patterns are kept unchanged (NaN and infinities included); high bytes of one-byte
// registers and the byte count are ignored.
DeviceState DecodeRegisterReply(std::span<const std::uint8_t, kRegisterReplyLength> reply);

}  // namespace zornik
