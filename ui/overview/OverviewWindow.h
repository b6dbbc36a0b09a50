// The overview window ("Все устройства"): every UPS watched on the line, a row each, with its
// name, address, state (the tray's colour and a word), mains, battery, charge, temperature,
// current and the age of its last answer. The rows change in place twice a second (the items,
// the selection, the scroll position and the sort order kept), so nothing flickers. Under the
// table the user adds the units the last scan found, adds or removes one by address, renames one,
// and says whether the watch goes on at the next start. The window only tells what the user did;
// the engine decides and hands the rows back.
#pragma once

#include <QCheckBox>
#include <QIcon>
#include <QPushButton>
#include <QSpinBox>
#include <QString>
#include <QTableWidget>
#include <QWidget>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "protocol/DeviceState.h"
#include "recording/AlertRules.h"

namespace zornik::ui {

struct OverviewRow {
  std::uint8_t Address = 0;
  QString Name;                          // the user's name; empty: the address is shown as the name
  TrayState State = TrayState::kNoLink;  // the state colour, as the tray's
  bool Chosen = false;                   // the unit the main window shows (its row is marked)
  std::optional<DeviceState> Readings;   // its last register reply (none: not yet)
  std::optional<std::int64_t> AgeMs;     // since its last answer (none: never answered)
};

// A name as the window keeps it (zornik::CleanUnitName): control characters dropped, trimmed, at
// most kMaxUnitNameLength characters.
QString CleanUnitName(const QString& name);

// "Стойка 2" before "Стойка 10": runs of digits compared by their value, the rest by letter
// regardless of case. Negative, zero, positive as `a` goes before, with, after `b`.
int NaturalCompare(const QString& a, const QString& b);

class OverviewWindow : public QWidget {
  Q_OBJECT
 public:
  enum Column : int {
    kName,
    kAddress,
    kState,
    kMains,
    kOnBattery,
    kBattery,
    kCharge,
    kTemperature,
    kCurrent,
    kAge,
    kColumns
  };

  explicit OverviewWindow(QWidget* parent = nullptr);

  // Called twice a second: rows are keyed by address; cells change in place (no model reset, no
  // re-creation of items, the selection, the scroll position and the sort order kept); rows whose
  // address is gone are removed, new ones added.
  void SetRows(const std::vector<OverviewRow>& rows);
  // The addresses the last scan found: "Наблюдать все найденные" is enabled while one of them is
  // not watched.
  void SetFound(std::vector<std::uint8_t> found);
  // The check box "продолжать наблюдение при запуске", without emitting.
  void SetResume(bool on);
  // The watched addresses as the window shows them (its rows), in address order.
  std::vector<std::uint8_t> Watched() const;

  QTableWidget* Table;
  QPushButton* WatchFoundButton;
  QSpinBox* AddressBox;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QPushButton* NameButton;
  QCheckBox* ResumeBox;

 signals:
  void UnitChosen(std::uint8_t address);                   // a double click on a row
  void WatchChanged(std::vector<std::uint8_t> addresses);  // the user added or removed units
  void NameChanged(std::uint8_t address, QString name);    // the user renamed a unit
  void ResumeChanged(bool on);

 public slots:
  // What "Имя..." does after its dialog: the name cleaned (CleanUnitName); NameChanged only when
  // it differs from the one shown.
  void Rename(std::uint8_t address, const QString& name);

 private:
  struct Line {
    std::array<QTableWidgetItem*, kColumns> Items{};
    QString Name;  // cleaned
    std::optional<TrayState> State;
    bool Chosen = false;
  };

  // Runs `change` with the sorting off (QTableWidget sorts again at every changed cell
  // otherwise), then sorts once as the header says.
  template <typename Change>
  void Unsorted(Change change);
  Line& AddLine(std::uint8_t address);
  void RemoveLine(std::uint8_t address);
  void Fill(Line& line, const OverviewRow& row);
  void ShowName(Line& line);
  std::vector<std::uint8_t> SelectedAddresses() const;
  void UpdateButtons();
  void WatchFound();
  void AddOne();
  void RemoveSelected();
  void AskName();

  std::map<std::uint8_t, Line> lines_;
  std::vector<std::uint8_t> found_;
  std::array<QIcon, 4> stateIcons_;
};

}  // namespace zornik::ui
