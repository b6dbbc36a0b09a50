#include "serial/PortNames.h"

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

std::optional<std::string> ComName(int portIndex) {
  if (portIndex < 0 || portIndex == std::numeric_limits<int>::max()) {
    return std::nullopt;
  }
  return "COM" + std::to_string(portIndex + 1);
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
  const std::optional<std::string> name = ComName(portIndex);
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
