// CRC-16/MODBUS, the checksum that ends every frame on the line.
#pragma once

#include <cstdint>

namespace zornik {

// Checksum of the first `count` bytes at `data`: start FFFF, reflected polynomial A001, bit by bit,
// no final exclusive-or. A count of 0 or less gives FFFF. Keeps no state; safe from any thread.
std::uint16_t Crc16(const std::uint8_t* data, std::int16_t count);

}  // namespace zornik
