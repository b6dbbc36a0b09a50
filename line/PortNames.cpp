#include "line/PortNames.h"

#include <charconv>
#include <limits>

namespace zornik {

namespace {

constexpr int kPortsPerTable = 32;

struct TableRow {
  int firstCom;
  const char* devicePrefix;
};

constexpr TableRow kFixedTable[] = {
    {1, "/dev/ttyS"},
    {33, "/dev/ttyUSB"},
    {65, "/dev/ttyACM"},
};

bool IsAbsolute(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

// `base` + "/" + `rest`, with one slash between them whatever `base` ends with.
std::string Join(std::string_view base, std::string_view rest) {
  while (!base.empty() && base.back() == '/') {
    base.remove_suffix(1);
  }
  std::string joined(base);
  joined += '/';
  joined += rest;
  return joined;
}

}  // namespace

std::optional<std::string> ComNameOfIndex(int portIndex) {
  if (portIndex < 0 || portIndex == std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return "COM" + std::to_string(portIndex + 1);
}

std::optional<int> IndexOfComName(std::string_view name) {
  constexpr std::string_view kPrefix = "COM";
  if (name.size() <= kPrefix.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kPrefix.size(); ++i) {
    const char lower = static_cast<char>(kPrefix[i] - 'A' + 'a');
    if (name[i] != kPrefix[i] && name[i] != lower) {
      return std::nullopt;
    }
  }
  const std::string_view digits = name.substr(kPrefix.size());
  int number = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, number);
  if (error != std::errc{} || stop != end || digits.front() == '0' || number < 1 ||
      number > kMaxComNumber) {
    return std::nullopt;
  }
  return number - 1;
}

std::string UserPortFolder(std::string_view xdgConfigHome, std::string_view home) {
  if (IsAbsolute(xdgConfigHome)) {
    return Join(xdgConfigHome, "zornik/ports");
  }
  if (IsAbsolute(home)) {
    return Join(home, ".config/zornik/ports");
  }
  return {};
}

std::optional<std::string> FixedPortPath(int comNumber) {
  for (const TableRow& row : kFixedTable) {
    if (comNumber >= row.firstCom && comNumber < row.firstCom + kPortsPerTable) {
      return row.devicePrefix + std::to_string(comNumber - row.firstCom);
    }
  }
  return std::nullopt;
}

std::optional<std::string> ResolvePortPath(int portIndex, std::string_view userPortFolder,
                                           const EntryExists& exists) {
  const std::optional<std::string> name = ComNameOfIndex(portIndex);
  if (!name) {
    return std::nullopt;
  }
  if (!userPortFolder.empty()) {
    std::string link = Join(userPortFolder, *name);
    if (exists(link)) {
      return link;
    }
  }
  std::string devLink = "/dev/" + *name;
  if (exists(devLink)) {
    return devLink;
  }
  return FixedPortPath(portIndex + 1);
}

}  // namespace zornik
