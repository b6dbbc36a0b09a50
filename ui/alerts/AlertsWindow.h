// The window "Оповещения" (menu "Журнал" → "Оповещения..."): per alarm its notice on or off and
// its delay; the command (a program, its arguments one per line, never through a shell), the
// events that start it and its delay; "Проверить" runs the command as it stands in the window
// once with a test event; "Сохранить" writes zornik.ini and uses the settings at once.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <array>
#include <vector>

#include "recording/AlertRules.h"

namespace zornik::ui {

class AlertKeeper;

class AlertsWindow : public QDialog {
  Q_OBJECT
 public:
  // `keeper` must outlive the window.
  explicit AlertsWindow(AlertKeeper& keeper, QWidget* parent = nullptr);

  // Shows the settings in use (and what zornik.ini could not give), then the window.
  void ShowWindow();
  // The settings as they stand in the window.
  AlertSettings Edited() const;
  void Show(const AlertSettings& settings);
  // Saves and uses the settings in the window; false when the file cannot be written.
  bool Save();

  std::array<QCheckBox*, kAlarmCount> NoticeBoxes{};
  std::array<QDoubleSpinBox*, kAlarmCount> DelayBoxes{};
  QLineEdit* ProgramEdit;
  QPushButton* BrowseButton;
  QPlainTextEdit* ArgumentsEdit;
  std::vector<std::pair<std::string, QCheckBox*>> EventBoxes;  // by event name
  QDoubleSpinBox* CommandDelayBox;
  QPushButton* TestButton;
  QPushButton* SaveButton;
  QPushButton* CloseButton;
  QLabel* ProblemLabel;

 private:
  AlertKeeper& keeper_;
};

}  // namespace zornik::ui
