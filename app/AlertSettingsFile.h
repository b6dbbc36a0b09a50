// The alerts' settings in zornik.ini (Qt's INI format) in the journal's folder. config.ini keeps
// its two lines: everything new lives here. Times are seconds with a point.
//
//   [MAINS_LOST]            one section per alarm (MAINS_LOST ... LINK_LOST)
//   notice=true             a desktop notice, true or false
//   delay=5                 seconds the alarm must stand before its notice (0 to 3600)
//   [command-1]             the command table, a section per row from 1 (at most 64)
//   event=MAINS_LOST        an alarm's raised or cleared event
//   program=/usr/local/bin/ups-note     an absolute path
//   arguments\1\value=...   the arguments (at most 64), never passed through a shell
//   arguments\size=1
//   delay=5                 seconds the event must stand before the run (0 to 3600)
//   limit=30                seconds before the run is stopped (0: never; at most a day)
//   [repeat]
//   on_battery=600          while on battery, the notice again this often (0: never)
//   [shutdown]              the shutdown of this PC
//   enabled=false
//   on_battery=0            on battery this long (0: not a reason)
//   on_low=true             on battery with the battery low
//   below_charge=0          on battery with the charge below this % (0: not a reason)
//   link_lost=60            the link lost this long while on battery (0: not a reason)
//   countdown=60            from armed to the program
//   rearm_charge=20         after a start, the charge reasons wait for this charge (%)
//   program=                empty: the system's own
//   arguments\size=0
//
// The one [command] of the earlier files (program, arguments, events, delay) still loads: a row
// per event, limit 30 s. A file larger than 1 MiB, or (on POSIX) writable by others than the user
// or owned by another user, is not used at all; a program so writable (or owned by other than the
// user or root) is not run, nor one that is not an absolute path in UTF-8.
#pragma once

#include <QFileInfo>
#include <QString>
#include <QStringList>

#include <functional>

#include "recording/AlertRules.h"

namespace zornik::app {

inline constexpr char kAlertSettingsFileName[] = "zornik.ini";

struct LoadedAlertSettings {
  AlertSettings Settings;
  // The keys present but unreadable ("MAINS_LOST/delay"): their defaults are used. A missing key
  // is no problem: it takes its default quietly.
  QStringList Unreadable;
  // The sections and keys no setting has ("Command/program", "command-1/prog"): not used.
  QStringList Unknown;
  // The programs that will not run as they stand ("/opt/x: нет такого файла"); a row whose
  // program may not be run at all is left out, a shutdown with one is off.
  QStringList Programs;
  // Why the whole file is not used (the defaults then); empty when it is.
  QString Refused;
};

// How a file that holds more than the alerts' settings is read: the keys of its other sections
// are not named as unknown, and (on POSIX) a file root owns may be used.
struct AlertFileOptions {
  std::function<bool(const QString& key)> OtherKey;  // "nut/port": read by someone else
  bool RootMayOwn = false;
};

LoadedAlertSettings LoadAlertSettings(const QString& path, const AlertFileOptions& options = {});
// False when the file cannot be written; `error` then says why. It is left readable and writable
// by the user alone. The keys of other sections (`options.OtherKey`) are kept; all others go.
bool SaveAlertSettings(const QString& path, const AlertSettings& settings, QString& error,
                       const AlertFileOptions& options = {});
// Makes `path` readable and writable by the user alone, an empty file when there is none (POSIX;
// elsewhere the folder's rights guard it).
void KeepPrivate(const QString& path);

// What the start says of a loaded file ("В файле ... не прочитано: ..."); empty when all is well.
QString DescribeAlertSettingsProblem(const QString& path, const LoadedAlertSettings& loaded);

// Why a file the program trusts (a settings file, a program it runs) may not be trusted: others
// than its owner may write it, or it belongs to another user than this program's (and than root,
// when `rootMayOwn`); empty when it may. On Windows the folders' rights guard it: not checked here.
QString TrustProblem(const QFileInfo& file, bool rootMayOwn);

// Why `program` may not be run: "", or "нет такого файла", "не запускаемый файл", ...
QString ProgramProblem(const QString& program);
// The programs of `settings` that may not be run, each as "program: why" (an empty one is none).
QStringList ProgramProblems(const AlertSettings& settings);

}  // namespace zornik::app
