// The network's servers as a settings file gives them (zornikd.ini, or the window program's
// zornik.ini; ServiceFile.h reads and writes them): the network UPS protocol with its users and
// the Prometheus metrics page.
#pragma once

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "serve/NutSession.h"

namespace zornik::app {

inline constexpr std::size_t kMaxNutUsers = 64;

struct ServerSettings {
  bool Enabled = false;
  QStringList Listen;  // addresses as written
  std::uint16_t Port = 0;
  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

struct NutSettings : ServerSettings {
  int MaxClients = 32;
  std::int64_t ShutdownWaitMs = 30'000;
  std::vector<NutUser> Users;
  friend bool operator==(const NutSettings&, const NutSettings&) = default;
};

// The network's sections of a file.
struct NetworkSettings {
  NutSettings Nut;
  ServerSettings Metrics;
  // What the file holds that cannot be used, each "section/key: why"; their defaults are used.
  QStringList Problems;
  // Why the whole file is not used; empty when it is.
  QString Refused;
};

}  // namespace zornik::app
