// The Modbus RTU frames the monitor sends and accepts. Every frame ends with the CRC-16 of the
// bytes before it, low byte first; inside the data, 16-bit quantities travel high byte first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zornik {

inline constexpr std::uint8_t kFunctionReadHoldingRegisters = 0x03;
inline constexpr std::uint8_t kFunctionReadExceptionStatus = 0x07;
inline constexpr std::uint8_t kFunctionWriteMultipleRegisters = 0x10;

inline constexpr std::size_t kStatusQueryLength = 4;
inline constexpr std::size_t kRegisterReadLength = 8;
inline constexpr std::size_t kRegisterWriteLength = 11;
inline constexpr std::size_t kThresholdWriteLength = 13;
inline constexpr std::size_t kStatusReplyLength = 5;
inline constexpr std::size_t kRegisterReplyLength = 37;

// The device's holding registers (all 16 are read at once, 0 to 15).
inline constexpr std::uint16_t kRegisterCount = 16;
enum Register : std::uint8_t {
  kRegBatteryVoltage = 0,  // float, registers 0-1
  kRegSupplyVoltage = 2,   // float, 2-3
  kRegChargeCurrent = 4,   // float, 4-5
  kRegChargePercent = 6,   // low byte
  kRegTemperature = 7,     // float, 7-8
  kRegCapacity = 9,        // low byte, written by the monitor
  kRegBatteryPolicy = 10,  // low byte, written
  kRegBacklight = 11,      // low byte, written
  kRegBuzzer = 12,         // low byte, written
  kRegThreshold = 13,      // float, 13-14, written
  kRegStatusBits = 15,     // low byte
};

using StatusQuery = std::array<std::uint8_t, kStatusQueryLength>;
using RegisterRead = std::array<std::uint8_t, kRegisterReadLength>;
using RegisterWrite = std::array<std::uint8_t, kRegisterWriteLength>;
using ThresholdWrite = std::array<std::uint8_t, kThresholdWriteLength>;

// Request builders fill every byte but the last two; the sender puts the checksum there.
StatusQuery BuildStatusQuery(std::uint8_t address);
RegisterRead BuildRegisterRead(std::uint8_t address);
// One-register write (function 16) of a byte value: register 9, 10, 11 or 12.
RegisterWrite BuildRegisterWrite(std::uint8_t address, std::uint8_t reg, std::uint8_t value);
// Two-register write (function 16) of the low-battery threshold into registers 13-14.
ThresholdWrite BuildThresholdWrite(std::uint8_t address, float threshold);

// Overwrites the last two bytes of a frame of `length` bytes (length >= 2) with the checksum of
// the bytes before them, low byte first.
void PutCrc(std::uint8_t* frame, std::size_t length);

// True when the last two bytes of the `length` bytes equal the low and the high byte of the
// checksum of the bytes before them (compared one by one).
bool CrcMatches(const std::uint8_t* frame, std::size_t length);

// A float on the wire: its IEEE 754 single-precision bits, most significant byte first.
std::array<std::uint8_t, 4> FloatToWire(float value);
float FloatFromWire(const std::uint8_t* bytes);

}  // namespace zornik
