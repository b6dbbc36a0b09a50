#include "app/AlertSettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QSettings>

#include <algorithm>
#include <cmath>
#include <map>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace zornik::app {

namespace {

// Far more than 64 rows of 64 arguments take; a larger file is no settings file.
constexpr qint64 kMaxFileBytes = 1 << 20;
// The most unknown keys named one by one.
constexpr qsizetype kMaxUnknownNamed = 10;

// A value as text; QSettings reads an unquoted value with commas as a list: join it back.
QString Text(const QVariant& value) {
  if (value.typeId() == QMetaType::QStringList) {
    return value.toStringList().join(QLatin1Char(','));
  }
  return value.toString();
}

std::optional<bool> ReadBool(const QString& text) {
  const QString t = text.trimmed().toLower();
  if (t == QLatin1String("true") || t == QLatin1String("1")) {
    return true;
  }
  if (t == QLatin1String("false") || t == QLatin1String("0")) {
    return false;
  }
  return std::nullopt;
}

// Seconds, with a point, 0 to `maxMs`.
std::optional<std::int64_t> ReadSeconds(const QString& text, std::int64_t maxMs) {
  bool ok = false;
  const double seconds = text.trimmed().toDouble(&ok);  // the C locale: a point
  if (!ok || !std::isfinite(seconds) || seconds < 0.0 ||
      seconds * 1000.0 > static_cast<double>(maxMs)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

std::optional<int> ReadPercent(const QString& text) {
  bool ok = false;
  const int pct = text.trimmed().toInt(&ok);
  if (!ok || pct < 0 || pct > 100) {
    return std::nullopt;
  }
  return pct;
}

// "2, 5": addresses 1 to 247, each once; empty: none (the chosen unit).
std::optional<std::vector<std::uint8_t>> ReadUnits(const QString& text) {
  std::vector<std::uint8_t> units;
  for (const QString& item : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int address = item.trimmed().toInt(&ok);
    if (!ok || address < 1 || address > 247) {
      return std::nullopt;
    }
    if (std::find(units.begin(), units.end(), address) == units.end()) {
      units.push_back(static_cast<std::uint8_t>(address));
    }
  }
  return units;
}

QString UnitsText(const std::vector<std::uint8_t>& units) {
  QStringList items;
  for (const std::uint8_t unit : units) {
    items << QString::number(unit);
  }
  return items.join(QLatin1Char(','));
}

QString SecondsText(std::int64_t ms) {
  return QString::number(static_cast<double>(ms) / 1000.0, 'g', 10);
}

struct ProgramCheck {
  QString Why;
  bool Refused = false;  // not to be run at all (else it may yet appear)
};

ProgramCheck CheckProgram(const QString& program) {
  if (program.contains(QChar::ReplacementCharacter)) {
    return {QString::fromUtf8("путь не в UTF-8"), true};
  }
  if (!QDir::isAbsolutePath(program)) {
    return {QString::fromUtf8("путь не полный"), true};
  }
  const QFileInfo file(program);
  if (!file.exists()) {
    return {QString::fromUtf8("нет такого файла"), false};
  }
  if (!file.isFile() || !file.isExecutable()) {
    return {QString::fromUtf8("не запускаемый файл"), false};
  }
  if (const QString why = TrustProblem(file, true); !why.isEmpty()) {
    return {why, true};
  }
  return {};
}

// The keys the file may have, by their exact spelling.
bool KnownKey(const QString& key) {
  static const QSet<QString> fixed = [] {
    QSet<QString> keys;
    for (const AlarmInfo& alarm : kAlarms) {
      keys << QString::fromLatin1(alarm.Raised) + QStringLiteral("/notice")
           << QString::fromLatin1(alarm.Raised) + QStringLiteral("/delay");
    }
    for (const char* k : {"command/program", "command/events", "command/delay",
                          "command/arguments/size", "repeat/on_battery", "shutdown/enabled",
                          "shutdown/on_battery", "shutdown/on_low", "shutdown/below_charge",
                          "shutdown/link_lost", "shutdown/countdown", "shutdown/rearm_charge",
                          "shutdown/program", "shutdown/arguments/size", "shutdown/units"}) {
      keys << QString::fromLatin1(k);
    }
    return keys;
  }();
  if (fixed.contains(key)) {
    return true;
  }
  static const QRegularExpression row(QStringLiteral(
      "^command-[1-9][0-9]*/(event|program|delay|limit|arguments/size|arguments/[1-9][0-9]*/"
      "value)$"));
  static const QRegularExpression arguments(
      QStringLiteral("^(command|shutdown)/arguments/[1-9][0-9]*/value$"));
  return row.match(key).hasMatch() || arguments.match(key).hasMatch();
}

// Reads the file's keys by their exact spelling (QSettings itself ignores the case).
class Reader {
 public:
  Reader(QSettings& ini, LoadedAlertSettings& loaded, const AlertFileOptions& options)
      : ini_(ini), loaded_(loaded), options_(options) {
    const QStringList all = ini_.allKeys();
    present_ = QSet<QString>(all.begin(), all.end());
  }

  bool Has(const QString& key) const { return present_.contains(key); }
  QString Value(const QString& key) const { return Text(ini_.value(key)); }
  void Bad(const QString& key) { loaded_.Unreadable << key; }

  template <typename T, typename Parse>
  void Read(const QString& key, T& into, Parse parse) {
    if (!Has(key)) {
      return;
    }
    if (const auto value = parse(Value(key))) {
      into = *value;
    } else {
      Bad(key);
    }
  }
  void Seconds(const QString& key, std::int64_t& into, std::int64_t maxMs) {
    Read(key, into, [maxMs](const QString& t) { return ReadSeconds(t, maxMs); });
  }
  void Bool(const QString& key, bool& into) { Read(key, into, ReadBool); }
  void Percent(const QString& key, int& into) { Read(key, into, ReadPercent); }

  // `section`/arguments: at most kMaxArguments, read one by one (the size is not trusted).
  std::vector<std::string> Arguments(const QString& section) {
    std::vector<std::string> out;
    const QString sizeKey = section + QStringLiteral("/arguments/size");
    if (!Has(sizeKey)) {
      return out;
    }
    bool ok = false;
    const long long size = Value(sizeKey).trimmed().toLongLong(&ok);
    if (!ok || size < 0 || size > static_cast<long long>(kMaxArguments)) {
      Bad(sizeKey);
    }
    const long long count =
        ok ? std::clamp<long long>(size, 0, static_cast<long long>(kMaxArguments)) : 0;
    for (long long i = 1; i <= count; ++i) {
      const QString key = section + QStringLiteral("/arguments/%1/value").arg(i);
      if (!Has(key)) {
        Bad(key);
        break;
      }
      out.push_back(Value(key).toStdString());
    }
    return out;
  }

  // The keys no setting has, and the arguments beyond their size.
  void ListUnknown(const std::map<QString, long long>& sizes) {
    static const QRegularExpression argument(
        QStringLiteral("^(.+)/arguments/([1-9][0-9]*)/value$"));
    QStringList unknown;
    for (const QString& key : present_) {
      if (options_.OtherKey && options_.OtherKey(key)) {
        continue;
      }
      bool known = KnownKey(key);
      if (known) {
        if (const auto m = argument.match(key); m.hasMatch()) {
          const auto size = sizes.find(m.captured(1));
          known = size != sizes.end() && m.captured(2).toLongLong() <= size->second;
        }
      }
      if (!known) {
        unknown << key;
      }
    }
    // Sorted by section and key, the count of the rest after the first few.
    std::sort(unknown.begin(), unknown.end());
    if (unknown.size() > kMaxUnknownNamed) {
      const qsizetype rest = unknown.size() - kMaxUnknownNamed;
      unknown.resize(kMaxUnknownNamed);
      unknown << QString::fromUtf8("и ещё %1").arg(rest);
    }
    loaded_.Unknown = unknown;
  }

 private:
  QSettings& ini_;
  LoadedAlertSettings& loaded_;
  const AlertFileOptions& options_;
  QSet<QString> present_;
};

// The rows of the earlier files' one command: a row per event it was chosen for.
void ReadOldCommand(Reader& r, AlertSettings& s) {
  const QString program = r.Value(QStringLiteral("command/program"));
  const std::vector<std::string> arguments = r.Arguments(QStringLiteral("command"));
  std::int64_t delay = 0;
  r.Seconds(QStringLiteral("command/delay"), delay, kMaxDelayMs);
  const QString eventsKey = QStringLiteral("command/events");
  if (!r.Has(eventsKey)) {
    return;
  }
  const QStringList names =
      r.Value(eventsKey).split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
  bool unknown = false;
  for (const QString& name : names) {
    if (!IsAlarmEvent(name.toStdString())) {
      unknown = true;
    } else if (!program.isEmpty() && s.Commands.size() < kMaxCommands) {
      s.Commands.push_back(
          CommandSetting{name.toStdString(), program.toStdString(), arguments, delay, 30'000});
    }
  }
  if (unknown) {
    r.Bad(eventsKey);
  }
}

// The rows [command-1], [command-2]... in their order; a row without an alarm's event or a
// program is left out.
void ReadRows(Reader& r, const QStringList& groups, AlertSettings& s) {
  static const QRegularExpression name(QStringLiteral("^command-([1-9][0-9]{0,8})$"));
  std::map<int, QString> rows;
  for (const QString& group : groups) {
    if (const auto m = name.match(group); m.hasMatch()) {
      rows.emplace(m.captured(1).toInt(), group);
    }
  }
  for (const auto& [number, section] : rows) {
    if (s.Commands.size() >= kMaxCommands) {
      r.Bad(section);
      continue;
    }
    CommandSetting row;
    row.Event = r.Value(section + QStringLiteral("/event")).trimmed().toStdString();
    if (!IsAlarmEvent(row.Event)) {
      r.Bad(section + QStringLiteral("/event"));
      continue;
    }
    row.Program = r.Value(section + QStringLiteral("/program")).toStdString();
    if (row.Program.empty()) {
      r.Bad(section + QStringLiteral("/program"));
      continue;
    }
    row.Arguments = r.Arguments(section);
    r.Seconds(section + QStringLiteral("/delay"), row.DelayMs, kMaxDelayMs);
    r.Seconds(section + QStringLiteral("/limit"), row.LimitMs, kMaxLimitMs);
    s.Commands.push_back(std::move(row));
  }
}

void ReadShutdown(Reader& r, ShutdownSettings& d) {
  r.Bool(QStringLiteral("shutdown/enabled"), d.Enabled);
  r.Seconds(QStringLiteral("shutdown/on_battery"), d.OnBatteryMs, kMaxLimitMs);
  r.Bool(QStringLiteral("shutdown/on_low"), d.OnBatteryLow);
  r.Percent(QStringLiteral("shutdown/below_charge"), d.BelowChargePct);
  r.Seconds(QStringLiteral("shutdown/link_lost"), d.LinkLostMs, kMaxLimitMs);
  r.Seconds(QStringLiteral("shutdown/countdown"), d.CountdownMs, kMaxLimitMs);
  r.Percent(QStringLiteral("shutdown/rearm_charge"), d.RearmChargePct);
  r.Read(QStringLiteral("shutdown/units"), d.Units, ReadUnits);
  d.Program = r.Value(QStringLiteral("shutdown/program")).toStdString();
  d.Arguments = r.Arguments(QStringLiteral("shutdown"));
}

// The programs that may not be run are said; those never to be run are left out.
void CheckPrograms(LoadedAlertSettings& loaded) {
  AlertSettings& s = loaded.Settings;
  const auto refused = [&loaded](const std::string& program) {
    if (program.empty()) {
      return false;
    }
    const QString path = QString::fromStdString(program);
    const ProgramCheck check = CheckProgram(path);
    if (!check.Why.isEmpty()) {
      loaded.Programs << path + QStringLiteral(": ") + check.Why;
    }
    return check.Refused;
  };
  std::erase_if(s.Commands, [&refused](const CommandSetting& row) { return refused(row.Program); });
  if (refused(s.Shutdown.Program)) {
    s.Shutdown.Enabled = false;
  }
  loaded.Programs.removeDuplicates();
}

void WriteArguments(QSettings& ini, const std::vector<std::string>& arguments) {
  ini.beginWriteArray(QStringLiteral("arguments"), static_cast<int>(arguments.size()));
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    ini.setArrayIndex(static_cast<int>(i));
    ini.setValue(QStringLiteral("value"), QString::fromStdString(arguments[i]));
  }
  ini.endArray();
}

}  // namespace

QString TrustProblem(const QFileInfo& file, bool rootMayOwn) {
#ifdef Q_OS_WIN
  Q_UNUSED(file);
  Q_UNUSED(rootMayOwn);
  return {};
#else
  const uint owner = file.ownerId();
  if (owner != static_cast<uint>(::getuid()) && !(rootMayOwn && owner == 0)) {
    return QString::fromUtf8("принадлежит другому пользователю");
  }
  if ((file.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther)) != 0) {
    return QString::fromUtf8("его могут изменить другие пользователи");
  }
  return {};
#endif
}

LoadedAlertSettings LoadAlertSettings(const QString& path, const AlertFileOptions& options) {
  LoadedAlertSettings loaded;
  const QFileInfo file(path);
  if (!file.exists()) {
    return loaded;
  }
  if (const QString why = TrustProblem(file, options.RootMayOwn); !why.isEmpty()) {
    loaded.Refused = QString::fromUtf8("файл не использован: ") + why;
    return loaded;
  }
  if (file.size() > kMaxFileBytes) {
    loaded.Refused = QString::fromUtf8("файл не использован: больше 1 МиБ");
    return loaded;
  }
  QSettings ini(path, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    loaded.Unreadable << QStringLiteral("весь файл");
    return loaded;
  }
  Reader r(ini, loaded, options);
  AlertSettings& s = loaded.Settings;
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    const QString section = QString::fromLatin1(kAlarms[i].Raised);
    r.Bool(section + QStringLiteral("/notice"), s.Notice[i]);
    r.Seconds(section + QStringLiteral("/delay"), s.DelayMs[i], kMaxDelayMs);
  }
  const QStringList groups = ini.childGroups();
  ReadOldCommand(r, s);
  ReadRows(r, groups, s);
  r.Seconds(QStringLiteral("repeat/on_battery"), s.RepeatOnBatteryMs, kMaxLimitMs);
  ReadShutdown(r, s.Shutdown);

  // The arguments each section reads, for the entries beyond them.
  std::map<QString, long long> sizes;
  for (const QString& section : groups) {
    const QString sizeKey = section + QStringLiteral("/arguments/size");
    if (r.Has(sizeKey)) {
      sizes[section] = r.Value(sizeKey).trimmed().toLongLong();
    }
  }
  r.ListUnknown(sizes);
  CheckPrograms(loaded);
  return loaded;
}

void KeepPrivate(const QString& path) {
  const QFileDevice::Permissions own = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                       QFileDevice::ReadUser | QFileDevice::WriteUser;
  const QFileInfo info(path);
  if (info.exists()) {
    if (info.isFile()) {
      QFile::setPermissions(path, own);
    }
    return;
  }
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly, own)) {
    file.close();
  }
}

bool SaveAlertSettings(const QString& path, const AlertSettings& s, QString& error,
                       const AlertFileOptions& options) {
  KeepPrivate(path);  // the other sections may hold passwords
  {
    QSettings ini(path, QSettings::IniFormat);
    for (const QString& key : ini.allKeys()) {
      if (!options.OtherKey || !options.OtherKey(key)) {
        ini.remove(key);
      }
    }
    for (std::size_t i = 0; i < kAlarmCount; ++i) {
      ini.beginGroup(QString::fromLatin1(kAlarms[i].Raised));
      ini.setValue(QStringLiteral("notice"), s.Notice[i]);
      ini.setValue(QStringLiteral("delay"), SecondsText(s.DelayMs[i]));
      ini.endGroup();
    }
    for (std::size_t r = 0; r < s.Commands.size(); ++r) {
      const CommandSetting& row = s.Commands[r];
      ini.beginGroup(QStringLiteral("command-%1").arg(r + 1));
      ini.setValue(QStringLiteral("event"), QString::fromStdString(row.Event));
      ini.setValue(QStringLiteral("program"), QString::fromStdString(row.Program));
      WriteArguments(ini, row.Arguments);
      ini.setValue(QStringLiteral("delay"), SecondsText(row.DelayMs));
      ini.setValue(QStringLiteral("limit"), SecondsText(row.LimitMs));
      ini.endGroup();
    }
    ini.setValue(QStringLiteral("repeat/on_battery"), SecondsText(s.RepeatOnBatteryMs));
    const ShutdownSettings& d = s.Shutdown;
    ini.beginGroup(QStringLiteral("shutdown"));
    ini.setValue(QStringLiteral("enabled"), d.Enabled);
    ini.setValue(QStringLiteral("on_battery"), SecondsText(d.OnBatteryMs));
    ini.setValue(QStringLiteral("on_low"), d.OnBatteryLow);
    ini.setValue(QStringLiteral("below_charge"), d.BelowChargePct);
    ini.setValue(QStringLiteral("link_lost"), SecondsText(d.LinkLostMs));
    ini.setValue(QStringLiteral("countdown"), SecondsText(d.CountdownMs));
    ini.setValue(QStringLiteral("rearm_charge"), d.RearmChargePct);
    ini.setValue(QStringLiteral("program"), QString::fromStdString(d.Program));
    if (!d.Units.empty()) {
      ini.setValue(QStringLiteral("units"), UnitsText(d.Units));
    }
    WriteArguments(ini, d.Arguments);
    ini.endGroup();
    ini.sync();
    if (ini.status() != QSettings::NoError) {
      error = QString::fromUtf8("не удалось записать файл %1").arg(path);
      return false;
    }
  }
  KeepPrivate(path);
  return true;
}

QString DescribeAlertSettingsProblem(const QString& path, const LoadedAlertSettings& loaded) {
  const QString file = QDir::toNativeSeparators(path);
  if (!loaded.Refused.isEmpty()) {
    return QString::fromUtf8("Файл %1 %2; взяты значения по умолчанию").arg(file, loaded.Refused);
  }
  QStringList parts;
  if (!loaded.Unreadable.isEmpty()) {
    parts << QString::fromUtf8("не прочитано: %1; взяты значения по умолчанию")
                 .arg(loaded.Unreadable.join(QStringLiteral(", ")));
  }
  if (!loaded.Unknown.isEmpty()) {
    parts << QString::fromUtf8("неизвестные разделы и ключи: %1")
                 .arg(loaded.Unknown.join(QStringLiteral(", ")));
  }
  if (!loaded.Programs.isEmpty()) {
    parts << QString::fromUtf8("программы: %1").arg(loaded.Programs.join(QStringLiteral("; ")));
  }
  if (parts.isEmpty()) {
    return {};
  }
  return QString::fromUtf8("В файле %1 %2").arg(file, parts.join(QStringLiteral("; ")));
}

QString ProgramProblem(const QString& program) {
  return CheckProgram(program).Why;
}

QStringList ProgramProblems(const AlertSettings& s) {
  QStringList problems;
  std::vector<std::string> programs;
  for (const CommandSetting& row : s.Commands) {
    programs.push_back(row.Program);
  }
  programs.push_back(s.Shutdown.Program);
  for (const std::string& program : programs) {
    if (program.empty()) {
      continue;  // no program chosen: for the caller to say
    }
    const QString path = QString::fromStdString(program);
    if (const QString why = ProgramProblem(path); !why.isEmpty()) {
      problems << path + QStringLiteral(": ") + why;
    }
  }
  problems.removeDuplicates();
  return problems;
}

}  // namespace zornik::app
