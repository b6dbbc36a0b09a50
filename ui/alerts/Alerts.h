// The alerts' effects in the running program: the rules run in the watch core, fed with the
// device's news; this carries out what they ask. The notices go to the desktop's notification
// service (Linux), else to the tray's message. With a system tray: an icon whose colour and tooltip
// tell the state, a click on it raising the main window. Without one: the main window's title
// carries the state and its task-bar entry is flashed on an alarm. The user's commands run in the
// watch core, window or not.
#pragma once

#include <QIcon>
#include <QMainWindow>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <map>
#include <memory>
#include <optional>

#include "recording/AlertRules.h"
#include "ui/alerts/AlertsAccess.h"
#include "ui/alerts/DesktopNotices.h"

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zornik::ui {

struct AlertOptions {
  // Use a tray icon: unset asks the desktop whether it has a tray (and looks again until one
  // comes).
  std::optional<bool> Tray;
};

// The tray icon's picture for a state.
QIcon StateIcon(TrayState state);
// The colour of a state's icon.
QColor StateColor(TrayState state);

class AlertKeeper : public QObject, private AlertOutlet {
  Q_OBJECT
 public:
  // Carries out the effects of `alerts`' rules from now on. `alerts` and `window` must outlive
  // the keeper.
  AlertKeeper(AlertsAccess& alerts, QMainWindow& window, AlertOptions options = {},
              QObject* parent = nullptr);
  ~AlertKeeper() override;

  QString SettingsPath() const { return alerts_.AlertSettingsPath(); }
  const AlertSettings& Settings() { return alerts_.Rules().Settings(); }
  // What zornik.ini could not give at the start; empty when all was read.
  const QString& SettingsProblem() const { return alerts_.AlertSettingsProblem(); }
  // Saves to zornik.ini and uses them; false (with `error`) when the file cannot be written,
  // and then they are used all the same until the program ends.
  bool Apply(const AlertSettings& settings, QString& error) {
    return alerts_.ApplyAlertSettings(settings, error);
  }
  // "Проверить": `program` with `arguments` once, for the test event, stopped after `limitMs`.
  void Test(const std::string& program, const std::vector<std::string>& arguments,
            std::int64_t limitMs = 30'000) {
    alerts_.TestCommand(program, arguments, limitMs);
  }

  // The programs of `settings` that may not be run ("program: why").
  QStringList ProgramProblems(const AlertSettings& settings) const {
    return alerts_.ProgramProblems(settings);
  }
  AlertRules& Rules() { return alerts_.Rules(); }
  // The tray icon; nullptr without a tray.
  QSystemTrayIcon* Tray() { return tray_.get(); }
  // The tooltip's text: the state in words, the battery voltage and charge.
  QString StateText() const;
  // The worst state of the chosen unit and the watched ones: the tray's colour.
  TrayState WorstState() const;
  // The tray menu's "Отменить выключение компьютера", enabled while the countdown runs; nullptr
  // without a tray.
  QAction* CancelAction = nullptr;
  // The main window menu bar's "Отменить выключение компьютера", there while the countdown runs.
  QAction* WindowCancelAction = nullptr;

 signals:
  // A notice went out (to the tray's message, or as a flash of the task-bar entry).
  void Noticed(const QString& title, const QString& text, bool cleared);
  // The state the icon (or the title) shows changed.
  void StateShown(zornik::TrayState state);

 private:
  void Notify(const Notice& notice) override;
  void StateChanged() override;
  void MakeTray();
  void ShowWindow();
  // A notice the desktop's service did not take: the tray's message, if there is a tray.
  void ShowOtherwise(const QString& title, const QString& text, bool urgent);

  AlertsAccess& alerts_;
  QMainWindow& window_;
  AlertOptions options_;
  DesktopNotices notices_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  QTimer trayWatch_;  // looks for a tray that came after the start
  std::optional<TrayState> shownState_;
  QString shownText_;   // the tooltip last set
  QString shownTitle_;  // the title last set
};

}  // namespace zornik::ui
