#include "tools/sim/OptionTable.h"

#include <algorithm>

namespace zornik::sim {

namespace {

constexpr std::size_t kHelpColumn = 23;  // where the help of an option starts on its line
constexpr std::string_view kRange = "{range}";

}  // namespace

std::string Listed(const std::vector<std::string>& items) {
  std::string text;
  for (std::size_t i = 0; i < items.size(); ++i) {
    text += i == 0 ? "" : i + 1 == items.size() ? " or " : ", ";
    text += items[i];
  }
  return text;
}

Option AnyText(std::string_view name, std::string_view value, std::string_view what,
               std::function<void(Parsing&, std::string_view)> store, std::string help) {
  auto read = [store](std::string_view text, Parsing& p) {
    if (text.empty()) {
      return false;
    }
    store(p, text);
    return true;
  };
  return {name, value, "needs " + std::string(what), {}, read, std::move(help), false};
}

Option Switch(std::string_view name, std::function<void(Parsing&)> store, std::string help) {
  auto read = [store](std::string_view, Parsing& p) {
    store(p);
    return true;
  };
  return {name, {}, "takes no value", {}, read, std::move(help), false};
}

std::string RuleBroken(const Option& option, std::string_view value) {
  std::string error = std::string(option.name) + " " + option.rule;
  if (option.quoteValue) {
    error += " (got '";
    error += value;
    error += "')";
  }
  return error;
}

std::string HelpRow(std::string_view names, std::string_view help) {
  std::string row = "  ";
  row += names;
  row.resize(std::max(row.size() + 1, kHelpColumn), ' ');
  for (const char c : help) {
    row += c;
    if (c == '\n') {
      row.append(kHelpColumn, ' ');
    }
  }
  return row + '\n';
}

std::string HelpRow(const Option& option) {
  std::string names(option.name);
  if (!option.value.empty()) {
    names += ' ';
    names += option.value;
  }
  std::string help = option.help;
  if (const std::size_t at = help.find(kRange); at != std::string::npos) {
    help.replace(at, kRange.size(), option.range);
  }
  return HelpRow(names, help);
}

}  // namespace zornik::sim
