// Decimal integers as the program reads them: config.ini's numbers and the device list's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zornik {

enum class IntegerScan {
  kNumber,    // a signed 32-bit value was read
  kTooLarge,  // digits were read, but their value does not fit
  kNone,      // no digits at `pos` (end of text, a lone sign, or something else)
};

// Reads an optional '+' or '-' and the decimal digits that follow, starting at `pos`. On
// kNumber and kTooLarge `pos` moves past the digits (any number of them); on kNone it stays.
// `value` changes only on kNumber.
IntegerScan ScanInteger(std::string_view text, std::size_t& pos, std::int32_t& value);

// A text that is not an integer; what() is "'<text>' is not a valid integer value".
class InvalidIntegerError : public std::runtime_error {
 public:
  explicit InvalidIntegerError(const std::string& text);
};

// Reads a text as a signed 32-bit decimal integer: optional leading blanks (spaces and tabs), an
// optional '+' or '-', one or more decimal digits, nothing after them, and a value from -2147483648
// to 2147483647. Anything else throws InvalidIntegerError.
std::int32_t StrToInt(const std::string& text);

}  // namespace zornik
