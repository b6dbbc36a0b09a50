#include "protocol/Frames.h"

#include <bit>

#include "protocol/Crc16.h"

namespace zornik {

StatusQuery BuildStatusQuery(std::uint8_t address) {
  return {address, kFunctionReadExceptionStatus, 0, 0};
}

RegisterRead BuildRegisterRead(std::uint8_t address) {
  return {address, kFunctionReadHoldingRegisters, 0x00, 0x00, 0x00, kRegisterCount, 0, 0};
}

RegisterWrite BuildRegisterWrite(std::uint8_t address, std::uint8_t reg, std::uint8_t value) {
  return {address, kFunctionWriteMultipleRegisters, 0x00, reg, 0x00, 0x01, 0x02, 0x00, value, 0, 0};
}

ThresholdWrite BuildThresholdWrite(std::uint8_t address, float threshold) {
  const auto v = FloatToWire(threshold);
  return {address, kFunctionWriteMultipleRegisters,
          0x00,    kRegThreshold,
          0x00,    0x02,
          0x04,    v[0],
          v[1],    v[2],
          v[3],    0,
          0};
}

void PutCrc(std::uint8_t* frame, std::size_t length) {
  const std::uint16_t crc = Crc16(frame, static_cast<std::int16_t>(length - 2));
  frame[length - 2] = static_cast<std::uint8_t>(crc & 0xFF);
  frame[length - 1] = static_cast<std::uint8_t>(crc >> 8);
}

bool CrcMatches(const std::uint8_t* frame, std::size_t length) {
  if (length < 2) {
    return false;
  }
  const std::uint16_t crc = Crc16(frame, static_cast<std::int16_t>(length - 2));
  return frame[length - 2] == (crc & 0xFF) && frame[length - 1] == (crc >> 8);
}

std::array<std::uint8_t, 4> FloatToWire(float value) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits >> 24), static_cast<std::uint8_t>(bits >> 16),
          static_cast<std::uint8_t>(bits >> 8), static_cast<std::uint8_t>(bits)};
}

float FloatFromWire(const std::uint8_t* bytes) {
  const std::uint32_t bits = (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
                             (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
  return std::bit_cast<float>(bits);
}

}  // namespace zornik
