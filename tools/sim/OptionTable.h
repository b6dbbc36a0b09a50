// The pieces of zornik-sim's option table (SimOptions.cpp): one row per option, the kinds of value
// an option takes, and the option's lines in the help. The parser and --help read the same rows,
// so the values an option accepts are written once.
#pragma once

#include <charconv>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "tools/sim/SimOptions.h"

namespace zornik::sim {

// What the options fill in: the options, and the units in order without repeats.
struct Parsing {
  SimOptions& options;
  std::set<std::uint8_t>& units;
};

// One option. `rule` is what the error says of a value that breaks it ("must be a slave address
// from 1 to 247"); `range` names the accepted values ("1 to 247") where the help says {range}.
struct Option {
  std::string_view name;
  std::string_view value;  // the value's placeholder in the help; empty for a switch
  std::string rule;
  std::string range;
  std::function<bool(std::string_view, Parsing&)> read;  // checks and stores; false: broken rule
  std::string help;                                      // lines after the first are indented
  bool quoteValue = true;  // the error quotes the value that broke the rule
};

// The whole of `text` as a number of type T.
template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return value;
}

// A number as the help and the errors write it: 1000000, 0.5.
template <typename T>
std::string NumberText(T value) {
  char digits[64];
  std::to_chars_result written{};
  if constexpr (std::is_floating_point_v<T>) {
    written = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  } else {
    written = std::to_chars(digits, digits + sizeof digits, value);
  }
  return std::string(digits, written.ptr);
}

// "a, b, c or d".
std::string Listed(const std::vector<std::string>& items);

// A number of type T from `low` to `high`, called `noun` in the error.
template <typename T>
Option Ranged(std::string_view name, std::string_view value, std::string_view noun, T low, T high,
              std::function<void(Parsing&, T)> store, std::string help) {
  const std::string range = NumberText(low) + " to " + NumberText(high);
  auto read = [=](std::string_view text, Parsing& p) {
    const std::optional<T> n = Number<T>(text);
    if (!n || !(*n >= low && *n <= high)) {  // not a number (NaN) fails both
      return false;
    }
    store(p, *n);
    return true;
  };
  return {name,  value, "must be " + std::string(noun) + " from " + range,
          range, read,  std::move(help)};
}

// Any text but an empty one, called `what` in the error.
Option AnyText(std::string_view name, std::string_view value, std::string_view what,
               std::function<void(Parsing&, std::string_view)> store, std::string help);

// An option without a value.
Option Switch(std::string_view name, std::function<void(Parsing&)> store, std::string help);

// The error for a value that breaks the option's rule: "--unit must be ... (got '0')".
std::string RuleBroken(const Option& option, std::string_view value);

// The option's lines in the help: "  --unit N             a device at ...", with {range} filled
// in and the lines after the first under the first.
std::string HelpRow(const Option& option);
// The same for names and a text of one's own.
std::string HelpRow(std::string_view names, std::string_view help);

}  // namespace zornik::sim
