// The settings file of the program without a window (zornikd.ini, by default in /etc/zornik):
// everything it does, in one INI file. The alerts' sections and keys are those of zornik.ini
// (AlertSettingsFile.h); the rest:
//
//   [zornikd]
//   port=COM1              the serial port, a COM name (see the README for the devices they name)
//   baud=9600              4800, 9600, 14400 or 19200
//   data=/var/lib/zornik   the journal's and the history's folder
//   [units]
//   units=1,2              the units watched, by address
//   chosen=1               the unit polled as the window polls its chosen one (0: none)
//   name2=Стойка 2         a unit's name in the journal and the notices
//   ups2=rack2             its UPS name on the network: ASCII letters, digits, '-', '_', '.';
//                          by default "zornik" when one unit is served, else "zornik-<address>"
//   [nut]                  the network UPS protocol
//   enabled=false
//   listen=127.0.0.1,::1   the addresses to listen on (others send passwords in the clear)
//   port=3493
//   max_clients=32
//   shutdown_wait=30       seconds this host's shutdown waits for logged-in clients to log out
//   [nut-user-1]           a user of the protocol, a section per user from 1 (at most 64)
//   name=upsmon
//   password=...
//   fsd=false              may force the shutdown (FSD) and take the primary role
//   [metrics]              the Prometheus metrics page
//   enabled=false
//   listen=127.0.0.1
//   port=10187
//
// The window program keeps the same [nut], [nut-user-N] and [metrics] in its zornik.ini
// (NetworkSettings), beside the alerts.
//
// The file is refused whole when others than its owner may write it, or when it is owned by
// another user than this program's and not by root (POSIX). The users are not read from a file
// that everyone may read: their passwords would be open to any account of the host. No password
// appears in any message.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/AlertSettingsFile.h"
#include "recording/WatchedUnits.h"
#include "serve/NutSession.h"
#include "ui/network/NetworkSettings.h"

namespace zornik::app {

inline constexpr char kServiceFileName[] = "zornikd.ini";
struct ServiceSettings {
  int PortIndex = 0;  // COM1
  int BaudIndex = 1;  // 9600
  std::filesystem::path DataFolder;
  std::vector<UnitName> Units;
  std::uint8_t Chosen = 0;
  std::map<std::uint8_t, std::string> UpsNames;  // as the file gives them (checked)
  NutSettings Nut;
  ServerSettings Metrics;
  LoadedAlertSettings Alerts;
  // What the file holds that cannot be used, each "section/key: why"; their defaults are used.
  QStringList Problems;
  // Why the whole file is not used; empty when it is.
  QString Refused;
};

// The file's settings; the defaults for what it lacks (the data folder `defaultData`).
ServiceSettings LoadServiceSettings(const QString& path, const std::filesystem::path& defaultData);

// The keys of the network's sections ("nut/port", "nut-user-1/name", "metrics/enabled").
bool NetworkKey(const QString& key);

// Why a password written as `raw` (what follows its '=', the spaces around it left out) would not
// be read as written (cut at a ';' or ',', a backslash or quote taken for the file's own syntax);
// empty when it would. Quoted, and with '\"' and '\\' inside, any printable password reads whole.
QString PasswordProblem(const QByteArray& raw);
// Both servers off: the protocol on 127.0.0.1 and ::1, port 3493; the metrics on 127.0.0.1, port
// 10187.
NetworkSettings DefaultNetworkSettings();
// The network's sections of the window program's zornik.ini, read as this file's: the defaults for
// what it lacks (and for all of it when it is missing). The file is refused as the alerts' reader
// refuses it.
NetworkSettings LoadNetworkSettings(const QString& path);
// Writes the network's sections into `path` in place of those it has, the rest of the file kept;
// the file readable and writable by the user alone. False (with `error`) when it cannot be written.
bool SaveNetworkSettings(const QString& path, const NutSettings& nut, const ServerSettings& metrics,
                         QString& error);
// How the alerts' reader and writer take zornik.ini: the network's sections are its too.
AlertFileOptions WindowAlertFileOptions();

// How the alerts' reader takes this file: the other sections are this file's, and root may own it.
AlertFileOptions ServiceAlertFileOptions();

// The units served and their UPS names: the chosen unit first, then the watched ones, each once.
std::vector<std::pair<std::uint8_t, std::string>> ServedUpsNames(const ServiceSettings& settings);

}  // namespace zornik::app
