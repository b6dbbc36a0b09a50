// Small helpers shared by the simulator's tests: byte vectors, sealing a request with its
// checksum, and the values of a frozen unit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/Frames.h"

namespace zornik::simtest {

using Bytes = std::vector<std::uint8_t>;

// The request with its checksum appended (requests are inputs; expected replies in the tests are
// written out byte for byte, checksums computed outside this code).
inline Bytes Sealed(Bytes frame) {
  frame.resize(frame.size() + 2);
  PutCrc(frame.data(), frame.size());
  return frame;
}

inline std::string Hex(const Bytes& bytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (const std::uint8_t b : bytes) {
    if (!s.empty()) {
      s += ' ';
    }
    s += kHex[b >> 4];
    s += kHex[b & 0x0F];
  }
  return s;
}

// Register reply of a unit at address 1 frozen at its start (steady scenario, speed 0), as a
// master receives it (checksum from an independent calculation; libmodbus accepts it).
inline const Bytes kFrozenRegisterReply = {
    0x01, 0x03, 0x20, 0x41, 0xC6, 0x00, 0x00, 0x41, 0xC0, 0x00, 0x00, 0x3F, 0x99,
    0x99, 0x9A, 0x00, 0x3C, 0x41, 0xC8, 0x00, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x01, 0x41, 0xB4, 0x00, 0x00, 0x00, 0x0D, 0x14, 0xEA};

// A status query to unit 1, its reply from a frozen unit, and a read of registers 0-15.
inline const Bytes kStatusQuery = Sealed({0x01, 0x07});
inline const Bytes kStatusReply = {0x01, 0x07, 0x01, 0xE3, 0xF0};
inline const Bytes kRegisterRead = Sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x10});

}  // namespace zornik::simtest
