#include "config/ConfigFile.h"

#include <charconv>

#include "config/Integer.h"

namespace zornik {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Skips white space, then reads one integer at `pos`.
IntegerScan ReadInteger(std::string_view text, std::size_t& pos, std::int32_t& value) {
  while (pos < text.size() && IsBlank(text[pos])) {
    ++pos;
  }
  return ScanInteger(text, pos, value);
}

}  // namespace

ConfigRead ParsePortSettings(std::string_view text, PortSettings& settings) {
  ConfigRead read;
  std::size_t pos = 0;
  const IntegerScan first = ReadInteger(text, pos, settings.PortIndex);
  read.PortIndexRead = first == IntegerScan::kNumber;
  if (first == IntegerScan::kNone) {
    return read;
  }
  read.BaudIndexRead = ReadInteger(text, pos, settings.BaudIndex) == IntegerScan::kNumber;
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
