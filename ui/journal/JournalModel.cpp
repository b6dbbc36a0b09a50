#include "ui/journal/JournalModel.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

#include "journal/EventCsv.h"
#include "journal/EventNames.h"

namespace zornik::ui {

namespace {

// A reading as the window shows it: fixed decimals with a point (the file keeps every digit).
QString Number(float value, int decimals) {
  char b[64];
  const auto r = std::to_chars(b, b + sizeof b, value, std::chars_format::fixed, decimals);
  return QString::fromLatin1(b, static_cast<qsizetype>(r.ptr - b));
}

}  // namespace

std::string JournalModel::DeviceOf(const EventRecord& r) {
  return r.Address == 0 ? r.Port : r.Port + ":" + std::to_string(r.Address);
}

int JournalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int JournalModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant JournalModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return {};
  }
  static const char* const kTitles[kColumns] = {
      "Время", "Устройство", "Событие",  "Подробности",     "АКБ, В",
      "БП, В", "Ток, А",     "Заряд, %", "Температура, °C", "Состояние"};
  return QString::fromUtf8(kTitles[section]);
}

QVariant JournalModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= shown_.size()) {
    return {};
  }
  const EventRecord& r = all_[shown_[static_cast<std::size_t>(index.row())]];
  if (role == Qt::ToolTipRole) {
    return QString::fromStdString(r.Event);
  }
  if (role != Qt::DisplayRole) {
    return {};
  }
  const std::optional<EventReadings>& v = r.Readings;
  switch (index.column()) {
    case kTime: {
      const std::string local = FormatLocal(r.UtcMs, r.OffsetMinutes);
      return QString::fromStdString(local.substr(0, 10) + " " + local.substr(11, 8));
    }
    case kDevice:
      return QString::fromStdString(DeviceOf(r));
    case kText:
      return QString::fromStdString(r.Text);
    case kDetail:
      return QString::fromStdString(r.Detail);
    case kBattery:
      return v ? Number(v->BatteryV, 2) : QString();
    case kSupply:
      return v ? Number(v->SupplyV, 2) : QString();
    case kCurrent:
      return v ? Number(v->CurrentA, 2) : QString();
    case kCharge:
      return v ? Number(v->ChargePct, 0) : QString();
    case kTemperature:
      return v && v->TemperatureC ? Number(*v->TemperatureC, 1) : QString();
    case kStatus:
      return v ? QStringLiteral("0x") + QString::number(v->StatusBits, 16)
                                            .rightJustified(2, QLatin1Char('0'))
                                            .toUpper()
               : QString();
    default:
      return {};
  }
}

bool JournalModel::Passes(const EventRecord& r) const {
  switch (filter_.Which) {
    case Filter::kAll:
      return true;
    case Filter::kAlarms:
      return GroupOf(r.Event) == EventGroup::kAlarm;
    case Filter::kLink:
      return GroupOf(r.Event) == EventGroup::kLink;
    case Filter::kSettings:
      return GroupOf(r.Event) == EventGroup::kSetting;
    case Filter::kDevice:
      return r.Address != 0 && DeviceOf(r) == filter_.Device;
  }
  return true;
}

void JournalModel::NoteDevice(const EventRecord& r) {
  if (r.Address == 0) {
    return;
  }
  const std::string device = DeviceOf(r);
  if (std::find(devices_.begin(), devices_.end(), device) == devices_.end()) {
    devices_.push_back(device);
    emit DevicesChanged();
  }
}

void JournalModel::Refilter() {
  beginResetModel();
  shown_.clear();
  for (std::size_t i = all_.size(); i-- > 0;) {
    if (Passes(all_[i])) {
      shown_.push_back(i);
    }
  }
  endResetModel();
}

void JournalModel::SetRecords(std::vector<EventRecord> records) {
  std::reverse(records.begin(), records.end());
  all_ = std::move(records);
  devices_.clear();
  for (const EventRecord& r : all_) {
    NoteDevice(r);
  }
  emit DevicesChanged();
  Refilter();
}

void JournalModel::Add(const EventRecord& record) {
  all_.push_back(record);
  NoteDevice(record);
  if (Passes(record)) {
    beginInsertRows({}, 0, 0);
    shown_.insert(shown_.begin(), all_.size() - 1);
    endInsertRows();
  }
}

void JournalModel::SetFilter(const Filter& filter) {
  filter_ = filter;
  Refilter();
}

std::vector<EventRecord> JournalModel::Shown() const {
  std::vector<EventRecord> rows;
  rows.reserve(shown_.size());
  for (std::size_t i : shown_) {
    rows.push_back(all_[i]);
  }
  return rows;
}

}  // namespace zornik::ui
