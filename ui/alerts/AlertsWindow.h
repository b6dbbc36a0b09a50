// The window "Оповещения" (menu "Журнал" → "Оповещения..."): per alarm its notice on or off and
// its delay; the repeated notice while on battery; the command table (a row: the event, a program,
// its arguments one per line, never through a shell, the delay and the time limit); "Проверить"
// runs the selected row's program once with a test event, once the user confirms; the shutdown of
// this PC. "Сохранить" refuses programs that may not run, else writes zornik.ini and uses the
// settings at once.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <array>
#include <functional>
#include <vector>

#include "recording/AlertRules.h"

namespace zornik::ui {

class AlertKeeper;

class AlertsWindow : public QDialog {
  Q_OBJECT
 public:
  // The command table's columns.
  enum Column : std::uint8_t { kEvent, kProgram, kArguments, kDelay, kLimit, kColumns };

  // `keeper` must outlive the window.
  explicit AlertsWindow(AlertKeeper& keeper, QWidget* parent = nullptr);

  // Shows the settings in use (and what zornik.ini could not give), then the window.
  void ShowWindow();
  // The settings as they stand in the window.
  AlertSettings Edited() const;
  void Show(const AlertSettings& settings);
  // Saves and uses the settings in the window; false when a program may not run (nothing used
  // then) or the file cannot be written.
  bool Save();

  // A row at the end of the command table; its index.
  int AddRow(const CommandSetting& row);
  // The editors of a row of the command table.
  QComboBox* EventBox(int row) const;
  QLineEdit* ProgramBox(int row) const;
  QPlainTextEdit* ArgumentsBox(int row) const;
  QDoubleSpinBox* RowDelayBox(int row) const;
  QDoubleSpinBox* LimitBox(int row) const;

  // Asked before "Проверить" runs `program`; true to run it. A question box unless replaced.
  std::function<bool(const QString& program)> Confirm;

  std::array<QCheckBox*, kAlarmCount> NoticeBoxes{};
  std::array<QDoubleSpinBox*, kAlarmCount> DelayBoxes{};
  QSpinBox* RepeatBox;  // minutes, 0: never
  QTableWidget* CommandTable;
  QPushButton* AddButton;
  QPushButton* RemoveButton;
  QPushButton* BrowseButton;
  QPushButton* TestButton;
  QGroupBox* ShutdownGroup;        // checked: the shutdown is on
  QSpinBox* ShutdownOnBatteryBox;  // seconds, 0: not a reason
  QCheckBox* ShutdownLowBox;
  QSpinBox* ShutdownChargeBox;   // %, 0: not a reason
  QSpinBox* ShutdownLinkBox;     // seconds, 0: not a reason
  QLineEdit* ShutdownUnitsEdit;  // the units it follows, by address; empty: the chosen one
  QSpinBox* CountdownBox;        // seconds
  QLineEdit* ShutdownProgramEdit;
  QPlainTextEdit* ShutdownArgumentsEdit;
  QSpinBox* RearmBox;  // %
  QPushButton* SaveButton;
  QPushButton* CloseButton;
  QLabel* ProblemLabel;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Problem(const QString& text);
  void TestRow();

  AlertKeeper& keeper_;
};

}  // namespace zornik::ui
