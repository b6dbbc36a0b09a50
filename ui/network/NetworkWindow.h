// The window "Сеть" (menu "Журнал" → "Сеть..."): the network UPS protocol (on or off, the
// addresses it listens on, its port, the clients at most, how long this host's shutdown waits for
// them, its users with their passwords and whether each may force the shutdown) and the Prometheus
// metrics page (on or off, addresses, port). A line warns while the protocol listens beyond this
// host: its passwords travel in the clear. The passwords are shown as dots only. "Применить" and
// "OK" refuse what cannot be used (saying why), else hand the settings on to be saved and used;
// "OK" then closes the window, "Отмена" closes it as it is.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>

#include <functional>
#include <optional>

#include "ui/network/NetworkSettings.h"

namespace zornik::ui {

class NetworkWindow : public QDialog {
  Q_OBJECT
 public:
  // The users table's columns.
  enum Column : std::uint8_t { kName, kPassword, kFsd, kColumns };

  explicit NetworkWindow(QWidget* parent = nullptr);

  // The settings in the window's boxes.
  void Show(const app::NutSettings& nut, const app::ServerSettings& metrics);
  // The settings as they stand in the window; nothing when some cannot be used (`problems` then
  // says which).
  std::optional<app::NetworkSettings> Edited(QStringList& problems) const;
  // Checks the settings and hands them to Saver; false when they cannot be used or Saver fails
  // (the window says why).
  bool Save();
  // What the servers say: why one does not listen; empty when all is well.
  void ShowStatus(const QString& text);
  // What the file could not give; empty when all was read.
  void ShowProblem(const QString& text);

  // A row at the end of the users table; its index.
  int AddUser(const NutUser& user);
  QLineEdit* NameBox(int row) const;
  QLineEdit* PasswordBox(int row) const;
  QCheckBox* FsdBox(int row) const;

  // Saves and uses the settings; false (with `error`) when they could not be saved.
  std::function<bool(const app::NutSettings& nut, const app::ServerSettings& metrics,
                     QString& error)>
      Saver;

  QGroupBox* NutGroup;
  QCheckBox* NutEnabledBox;
  QLineEdit* NutListenEdit;
  QLineEdit* NutPortEdit;
  QSpinBox* MaxClientsBox;
  QSpinBox* ShutdownWaitBox;  // seconds
  QTableWidget* UsersTable;
  QPushButton* AddUserButton;
  QPushButton* RemoveUserButton;
  QLabel* ClearTextLabel;  // the warning while the protocol listens beyond this host
  QGroupBox* MetricsGroup;
  QCheckBox* MetricsEnabledBox;
  QLineEdit* MetricsListenEdit;
  QLineEdit* MetricsPortEdit;
  QLabel* StatusLabel;
  QLabel* ProblemLabel;
  QPushButton* ApplyButton;
  QPushButton* OkButton;
  QPushButton* CancelButton;

 private:
  void ShowClearTextWarning();
};

}  // namespace zornik::ui
