// The alerts' settings in zornik.ini (Qt's INI format) in the journal's folder. config.ini keeps
// its two lines: everything new lives here.
//
//   [MAINS_LOST]            one section per alarm (MAINS_LOST ... LINK_LOST)
//   notice=true             a desktop notice, true or false
//   delay=5                 seconds the alarm must stand before its notice (0 to 3600)
//   [command]
//   program=/usr/local/bin/ups-note
//   arguments\1\value=...   the arguments, one per entry, never passed through a shell
//   arguments\size=1
//   events=MAINS_LOST OFF_BATTERY
//   delay=5
#pragma once

#include <QString>
#include <QStringList>

#include "recording/AlertRules.h"

namespace zornik::app {

inline constexpr char kAlertSettingsFileName[] = "zornik.ini";

struct LoadedAlertSettings {
  AlertSettings Settings;
  // The keys present but unreadable ("MAINS_LOST/delay"): their defaults are used. A missing key
  // is no problem: it takes its default quietly.
  QStringList Unreadable;
};

LoadedAlertSettings LoadAlertSettings(const QString& path);
// False when the file cannot be written; `error` then says why.
bool SaveAlertSettings(const QString& path, const AlertSettings& settings, QString& error);

}  // namespace zornik::app
