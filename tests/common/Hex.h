// Frames as the tests write them: bytes in hex, two digits each, one space apart ("01 07 41 E2").
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace zornik::test {

inline std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string text;
  for (const std::uint8_t b : bytes) {
    char two[4];
    std::snprintf(two, sizeof two, "%s%02X", text.empty() ? "" : " ", b);
    text += two;
  }
  return text;
}

inline std::string Hex(const std::uint8_t* bytes, std::size_t length) {
  return Hex(std::span<const std::uint8_t>(bytes, length));
}

inline std::vector<std::uint8_t> FromHex(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(text);
  for (std::string b; in >> b;) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoul(b, nullptr, 16)));
  }
  return bytes;
}

}  // namespace zornik::test
