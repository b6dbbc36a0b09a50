// The journal window's table model: the records known, newest first, their columns as the window
// shows them, and the filter (all, a group, one device) that picks the rows.
#pragma once

#include <QAbstractTableModel>
#include <QModelIndex>
#include <QVariant>

#include <cstddef>
#include <string>
#include <vector>

#include "journal/EventRecord.h"

namespace zornik::ui {

// The rows: every record known, newest first, and those the filter lets through.
class JournalModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  enum Column {
    kTime,
    kDevice,
    kText,
    kDetail,
    kBattery,
    kSupply,
    kCurrent,
    kCharge,
    kTemperature,
    kStatus,
    kColumns
  };
  // The filter: everything, a group, or one device ("COM1:1").
  struct Filter {
    enum Kind { kAll, kAlarms, kLink, kSettings, kDevice } Which = kAll;
    std::string Device;
  };

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Replaces every record (newest first).
  void SetRecords(std::vector<EventRecord> records);
  // A new record, the newest.
  void Add(const EventRecord& record);
  void SetFilter(const Filter& filter);
  const Filter& CurrentFilter() const { return filter_; }

  const std::vector<EventRecord>& All() const { return all_; }
  // The rows shown, top to bottom.
  std::vector<EventRecord> Shown() const;
  // The devices among the records ("COM1:1"), in the order first met.
  const std::vector<std::string>& Devices() const { return devices_; }

  static std::string DeviceOf(const EventRecord& record);

 signals:
  void DevicesChanged();

 private:
  bool Passes(const EventRecord& record) const;
  void NoteDevice(const EventRecord& record);
  void Refilter();

  std::vector<EventRecord> all_;    // oldest first, so a new one is appended
  std::vector<std::size_t> shown_;  // indexes into all_, newest first
  std::vector<std::string> devices_;
  Filter filter_;
};

}  // namespace zornik::ui
