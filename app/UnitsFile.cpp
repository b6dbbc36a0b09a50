#include "app/UnitsFile.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>

namespace zornik::app {

namespace {

constexpr int kFirstAddress = 1;
constexpr int kLastAddress = 247;
constexpr int kMostUnits = kLastAddress;

std::uint8_t AddressOf(const QString& text) {
  bool ok = false;
  const int value = text.trimmed().toInt(&ok);
  return ok && value >= kFirstAddress && value <= kLastAddress ? static_cast<std::uint8_t>(value)
                                                               : 0;
}

}  // namespace

WatchPlan LoadWatchPlan(const QString& path, const QString& port) {
  WatchPlan plan;
  QSettings file(path, QSettings::IniFormat);
  file.beginGroup(port);
  // "2,5,9" as this program writes it, or unquoted (a list to QSettings) as a hand may write it.
  const QString units = file.value(QStringLiteral("units")).toStringList().join(u',');
  for (const QString& item : units.split(u',')) {
    const std::uint8_t address = AddressOf(item);
    const bool seen = std::any_of(plan.Units.begin(), plan.Units.end(),
                                  [address](const UnitName& u) { return u.Address == address; });
    if (address != 0 && !seen && plan.Units.size() < static_cast<std::size_t>(kMostUnits)) {
      const std::string name =
          CleanUnitName(file.value(QStringLiteral("name%1").arg(address)).toString().toStdString());
      plan.Units.push_back({address, name});
    }
  }
  plan.Chosen = AddressOf(file.value(QStringLiteral("chosen")).toString());
  plan.Resume = file.value(QStringLiteral("resume"), false).toBool();
  return plan;
}

bool SaveWatchPlan(const QString& path, const QString& port, const WatchPlan& plan,
                   QString& error) {
  QSettings file(path, QSettings::IniFormat);
  file.remove(port);
  file.beginGroup(port);
  QStringList addresses;
  for (const UnitName& unit : plan.Units) {
    addresses << QString::number(unit.Address);
    const std::string name = CleanUnitName(unit.Name);
    if (!name.empty()) {
      file.setValue(QStringLiteral("name%1").arg(unit.Address), QString::fromStdString(name));
    }
  }
  file.setValue(QStringLiteral("units"), addresses.join(u','));
  file.setValue(QStringLiteral("chosen"), int{plan.Chosen});
  file.setValue(QStringLiteral("resume"), plan.Resume);
  file.endGroup();
  file.sync();
  if (file.status() != QSettings::NoError) {
    error = QString::fromUtf8("файл %1 не записан").arg(path);
    return false;
  }
  return true;
}

}  // namespace zornik::app
