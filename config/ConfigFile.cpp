#include "config/ConfigFile.h"

#include <charconv>
#include <limits>

namespace zornik {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

enum class Token { kNumber, kTooLarge, kNone };

// Reads one integer at `pos`, moving `pos` past what it used.
Token ReadInteger(std::string_view text, std::size_t& pos, std::int32_t& value) {
  while (pos < text.size() && IsBlank(text[pos])) {
    ++pos;
  }
  std::size_t start = pos;
  bool negative = false;
  if (start < text.size() && (text[start] == '+' || text[start] == '-')) {
    negative = text[start] == '-';
    ++start;
  }
  std::size_t end = start;
  while (end < text.size() && IsDigit(text[end])) {
    ++end;
  }
  if (end == start) {
    return Token::kNone;  // end of text, a lone sign, or text that is not a number
  }
  pos = end;
  // Accumulate as a negative 64-bit magnitude, saturating, so that any length of digits is safe.
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (std::size_t i = start; i < end; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > kLimit) {
      return Token::kTooLarge;
    }
  }
  const std::int64_t signedValue = negative ? -magnitude : magnitude;
  if (signedValue > std::numeric_limits<std::int32_t>::max()) {
    return Token::kTooLarge;
  }
  value = static_cast<std::int32_t>(signedValue);
  return Token::kNumber;
}

}  // namespace

ConfigRead ParsePortSettings(std::string_view text, PortSettings& settings) {
  ConfigRead read;
  std::size_t pos = 0;
  const Token first = ReadInteger(text, pos, settings.PortIndex);
  read.PortIndexRead = first == Token::kNumber;
  if (first == Token::kNone) {
    return read;
  }
  read.BaudIndexRead = ReadInteger(text, pos, settings.BaudIndex) == Token::kNumber;
  return read;
}

std::string FormatPortSettings(std::int32_t portSelection, std::int32_t baudSelection) {
  std::string text;
  for (const std::int32_t n : {portSelection, baudSelection}) {
    char digits[16];
    const auto result = std::to_chars(std::begin(digits), std::end(digits), n);
    text.append(digits, result.ptr);
    text += "\r\n";
  }
  return text;
}

std::int32_t SavedIndex(std::int32_t selection, std::int32_t inUse) {
  if (selection >= 0) {
    return selection;
  }
  return inUse >= 0 ? inUse : 0;
}

std::optional<std::string> ReadConfigText(const std::filesystem::path& path) {
  std::FILE* file = OpenForReading(path);
  if (file == nullptr) {
    return std::nullopt;
  }
  std::string text;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) {
    return std::nullopt;
  }
  return text;
}

}  // namespace zornik
