// The words of one request line of the network UPS protocol, and the quoting of the words a reply
// carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zornik {

// The longest request line taken, in bytes (its end of line not counted).
inline constexpr std::size_t kNutLineCap = 512;

struct NutLine {
  enum class Fault : std::uint8_t {
    kNone,
    kOpenQuote,      // a double quote never closed
    kLoneBackslash,  // a backslash with nothing after it
    kTooLong,        // longer than kNutLineCap
  };
  Fault Problem = Fault::kNone;
  std::vector<std::string> Words;  // empty unless Problem is kNone

  bool Ok() const { return Problem == Fault::kNone; }
};

// Splits a request line into its words: spaces, tabs, carriage returns and line feeds separate
// words; double quotes group words and spaces into one word (`"a b"` is `a b`, `""` an empty word,
// `x"y z"` the word `xy z`); a backslash takes the next byte as it is, inside quotes or out (`\"`,
// `\\`, `\ `). Other bytes are kept as they are.
NutLine SplitNutLine(std::string_view line);

// `text` as one quoted word of a reply: in double quotes, a double quote and a backslash escaped
// with a backslash, any byte that is not printable ASCII replaced by '?'.
std::string QuoteNut(std::string_view text);

// A name the protocol may carry as a bare word: 1 to 64 ASCII letters, digits, '-', '_' and '.'.
bool IsNutName(std::string_view name);

}  // namespace zornik
