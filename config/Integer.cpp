#include "config/Integer.h"

#include <limits>

namespace zornik {

IntegerScan ScanInteger(std::string_view text, std::size_t& pos, std::int32_t& value) {
  std::size_t start = pos;
  bool negative = false;
  if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
    negative = text[start] == '-';
    ++start;
  }
  std::size_t end = start;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
    ++end;
  }
  if (end == start) {
    return IntegerScan::kNone;
  }
  pos = end;
  // The magnitude in 64 bits, stopping once it is past the largest that fits (2147483648, for
  // the smallest value), so that any length of digits is safe.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (std::size_t i = start; i < end; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) {
      return IntegerScan::kTooLarge;
    }
  }
  if (!negative && magnitude == kLimit) {
    return IntegerScan::kTooLarge;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return IntegerScan::kNumber;
}

InvalidIntegerError::InvalidIntegerError(const std::string& text)
    : std::runtime_error("'" + text + "' is not a valid integer value") {}

std::int32_t StrToInt(const std::string& text) {
  std::size_t pos = 0;
  while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
    ++pos;
  }
  std::int32_t value = 0;
  if (ScanInteger(text, pos, value) != IntegerScan::kNumber || pos != text.size()) {
    throw InvalidIntegerError(text);
  }
  return value;
}

}  // namespace zornik
