#include "app/AlertSettingsFile.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

#include <cmath>

namespace zornik::app {

namespace {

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

// Seconds, with a point, 0 to an hour.
std::optional<std::int64_t> ReadDelay(const QString& text) {
  bool ok = false;
  const double seconds = text.trimmed().toDouble(&ok);  // the C locale: a point
  if (!ok || !std::isfinite(seconds) || seconds < 0.0 ||
      seconds * 1000.0 > static_cast<double>(kMaxDelayMs)) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

QString DelayText(std::int64_t ms) {
  return QString::number(static_cast<double>(ms) / 1000.0, 'g', 10);
}

}  // namespace

LoadedAlertSettings LoadAlertSettings(const QString& path) {
  LoadedAlertSettings loaded;
  if (!QFileInfo::exists(path)) {
    return loaded;
  }
  QSettings ini(path, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    loaded.Unreadable << QStringLiteral("весь файл");
    return loaded;
  }
  AlertSettings& s = loaded.Settings;
  const auto bad = [&loaded](const QString& key) { loaded.Unreadable << key; };
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    const QString section = QString::fromLatin1(kAlarms[i].Raised);
    const QString noticeKey = section + QStringLiteral("/notice");
    if (ini.contains(noticeKey)) {
      if (const auto on = ReadBool(Text(ini.value(noticeKey)))) {
        s.Notice[i] = *on;
      } else {
        bad(noticeKey);
      }
    }
    const QString delayKey = section + QStringLiteral("/delay");
    if (ini.contains(delayKey)) {
      if (const auto ms = ReadDelay(Text(ini.value(delayKey)))) {
        s.DelayMs[i] = *ms;
      } else {
        bad(delayKey);
      }
    }
  }
  // The one command of the files written before the table: a row per event it was chosen for.
  std::string program;
  std::vector<std::string> arguments;
  if (ini.contains(QStringLiteral("command/program"))) {
    program = Text(ini.value(QStringLiteral("command/program"))).toStdString();
  }
  ini.beginGroup(QStringLiteral("command"));
  const int count = ini.beginReadArray(QStringLiteral("arguments"));
  for (int i = 0; i < count && static_cast<std::size_t>(i) < kMaxArguments; ++i) {
    ini.setArrayIndex(i);
    arguments.push_back(Text(ini.value(QStringLiteral("value"))).toStdString());
  }
  ini.endArray();
  ini.endGroup();
  std::int64_t delay = 0;
  if (ini.contains(QStringLiteral("command/delay"))) {
    if (const auto ms = ReadDelay(Text(ini.value(QStringLiteral("command/delay"))))) {
      delay = *ms;
    } else {
      bad(QStringLiteral("command/delay"));
    }
  }
  if (ini.contains(QStringLiteral("command/events"))) {
    const QStringList names =
        Text(ini.value(QStringLiteral("command/events")))
            .split(QRegularExpression(QStringLiteral("[\\s,]+")), Qt::SkipEmptyParts);
    bool unknown = false;
    for (const QString& name : names) {
      if (IsAlarmEvent(name.toStdString())) {
        if (!program.empty()) {
          s.Commands.push_back(
              CommandSetting{name.toStdString(), program, arguments, delay, 30'000});
        }
      } else {
        unknown = true;
      }
    }
    if (unknown) {
      bad(QStringLiteral("command/events"));
    }
  }
  return loaded;
}

bool SaveAlertSettings(const QString& path, const AlertSettings& s, QString& error) {
  QSettings ini(path, QSettings::IniFormat);
  ini.clear();
  for (std::size_t i = 0; i < kAlarmCount; ++i) {
    ini.beginGroup(QString::fromLatin1(kAlarms[i].Raised));
    ini.setValue(QStringLiteral("notice"), s.Notice[i]);
    ini.setValue(QStringLiteral("delay"), DelayText(s.DelayMs[i]));
    ini.endGroup();
  }
  for (std::size_t r = 0; r < s.Commands.size(); ++r) {
    const CommandSetting& row = s.Commands[r];
    ini.beginGroup(QStringLiteral("command-%1").arg(r + 1));
    ini.setValue(QStringLiteral("event"), QString::fromStdString(row.Event));
    ini.setValue(QStringLiteral("program"), QString::fromStdString(row.Program));
    ini.beginWriteArray(QStringLiteral("arguments"), static_cast<int>(row.Arguments.size()));
    for (std::size_t i = 0; i < row.Arguments.size(); ++i) {
      ini.setArrayIndex(static_cast<int>(i));
      ini.setValue(QStringLiteral("value"), QString::fromStdString(row.Arguments[i]));
    }
    ini.endArray();
    ini.setValue(QStringLiteral("delay"), DelayText(row.DelayMs));
    ini.setValue(QStringLiteral("limit"), DelayText(row.LimitMs));
    ini.endGroup();
  }
  ini.sync();
  if (ini.status() != QSettings::NoError) {
    error = QString::fromUtf8("не удалось записать файл %1").arg(path);
    return false;
  }
  return true;
}

}  // namespace zornik::app
