#include "protocol/Crc16.h"

namespace zornik {

std::uint16_t Crc16(const std::uint8_t* data, std::int16_t count) {
  std::uint16_t crc = 0xFFFF;
  for (std::int16_t i = 0; i < count; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) {
      const bool carry = (crc & 1U) != 0;
      crc >>= 1;
      if (carry) {
        crc ^= 0xA001;
      }
    }
  }
  return crc;
}

}  // namespace zornik
