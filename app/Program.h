// The running program: the shared records, the two windows, the engine and the receiver, created
// in the start order and wired together. main() adds the real port and receiver; tests may give
// fakes.
#pragma once

#include <QApplication>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/NetworkServers.h"
#include "app/WatchCore.h"
#include "config/ConfigFile.h"
#include "config/PortSettings.h"
#include "monitor/Controls.h"
#include "monitor/LinkFlags.h"
#include "monitor/MonitorEngine.h"
#include "monitor/PortSettingsFile.h"
#include "monitor/ReceiverControl.h"
#include "monitor/SharedDeviceState.h"
#include "serial/FramePort.h"
#include "ui/Dialogs.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"
#include "ui/alerts/Alerts.h"
#include "ui/alerts/AlertsWindow.h"
#include "ui/history/HistoryWindow.h"
#include "ui/journal/JournalWindow.h"
#include "ui/network/NetworkWindow.h"
#include "ui/overview/OverviewWindow.h"

namespace zornik::app {

class Program {
 public:
  using ReceiverFactory = app::WatchCore::ReceiverFactory;

  // The start order: the watch core, the main window's layout and controls over its records, the
  // engine and the receiver control over the window's controls, the main window started (handlers
  // connected, Timer2 running, FormCreate), then the hidden settings window, which loads
  // "config.ini" and may show its message before the main window appears; then the core starts.
  // `port`, `dialogs` and `clock` must outlive the program. With `journalFolder`, the event
  // journal and the history are kept there (START once the settings are loaded, UNCLEAN_STOP
  // first when the port's last record is not a STOP; STOP when the main window closes, or, once,
  // when the application is about to quit with the window not closed: the end of a session), and
  // a folder that takes no records is said in the main window's status line; the alerts' settings
  // are in zornik.ini in the same folder. The alerts' state (tray or title) and notices are
  // there with or without a folder (`alertOptions`). The network's servers serve the core's units
  // as zornik.ini's [nut] and [metrics] say (off without them, and without a folder); this
  // host's shutdown waits for their clients as zornikd's does. A server that cannot listen is
  // said in the main window's status line and in the window "Сеть".
  Program(FramePort& port, ui::Dialogs& dialogs, Clock& clock, const ReceiverFactory& makeReceiver,
          std::filesystem::path configPath = kConfigFileName,
          std::optional<std::filesystem::path> journalFolder = std::nullopt,
          ui::AlertOptions alertOptions = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ui::TForm1& Form1() { return *form1_; }
  ui::TForm3& Form3() { return *form3_; }
  app::WatchCore& Core() { return *core_; }
  MonitorEngine& Engine() { return core_->Engine(); }
  ReceiverControl& Receiver() { return core_->Receiver(); }
  LinkFlags& Flags() { return core_->Flags(); }
  SharedDeviceState& Device() { return core_->Device(); }
  const PortSettings& Settings() const { return core_->Settings(); }
  // The journal window, made when "События..." is first chosen; nullptr before.
  ui::JournalWindow* JournalView() { return journalWindow_.get(); }
  // The alerts' effects: the tray or the title, the notices, the command's process.
  ui::AlertKeeper* Alerts() { return alerts_.get(); }
  // The alerts window, made when "Оповещения..." is first chosen; nullptr before.
  ui::AlertsWindow* AlertsView() { return alertsWindow_.get(); }
  // The history window, made when "История..." is first chosen; nullptr before.
  ui::HistoryWindow* HistoryView() { return historyWindow_.get(); }
  ui::OverviewWindow* OverviewView() { return overview_.get(); }
  NetworkServers& Servers() { return *servers_; }
  // The window "Сеть", made when "Сеть..." is first chosen; nullptr before.
  ui::NetworkWindow* NetworkView() { return networkWindow_.get(); }

 private:
  void ShowProblems();
  void ShowOverview();
  void RefreshOverview();
  // The watched units as the overview's `addresses`, with the names they had.
  void Watch(const std::vector<std::uint8_t>& addresses);
  void ShowNetwork();
  // The servers as `settings` say; a server that cannot listen said in the main window.
  void ApplyNetwork(const NetworkSettings& settings);

  // The core goes last: the windows and the alerts' effects use it, and it stops the receiver
  // before its records go.
  std::unique_ptr<app::WatchCore> core_;
  std::unique_ptr<ui::OverviewWindow> overview_;
  QTimer* overviewTimer_ = nullptr;  // the overview's rows twice a second while it is shown
  bool closed_ = false;              // the main window's close path has run
  // Made in this order and destroyed in reverse: the main window whose controls the engine uses,
  // the settings window and its file, the feature windows.
  std::unique_ptr<ui::TForm1> form1_;
  std::unique_ptr<PortSettingsFile> settingsFile_;
  std::unique_ptr<ui::TForm3> form3_;
  std::unique_ptr<ui::JournalWindow> journalWindow_;
  std::unique_ptr<ui::HistoryWindow> historyWindow_;
  // First to go: they use the core and the main window.
  std::unique_ptr<ui::AlertKeeper> alerts_;
  std::unique_ptr<ui::AlertsWindow> alertsWindow_;
  // They use the core; zornik.ini's network sections, as last read or saved.
  std::unique_ptr<NetworkServers> servers_;
  QString networkPath_;
  NetworkSettings network_;
  std::unique_ptr<ui::NetworkWindow> networkWindow_;
};

// The journal's folder: DIR of "--data DIR" (or "--data=DIR") among the program's arguments (the
// first is the program), else the user's data folder (journal/DataFolder.h); nothing when
// neither is known. "--data" without a folder throws std::invalid_argument. On Windows Qt reads
// the command line from the system in UTF-16, so QCoreApplication::arguments() name the folder
// exactly.
std::optional<std::filesystem::path> JournalFolderOf(const QStringList& arguments);

#ifndef _WIN32
// The same from the arguments' bytes as main() got them, before QApplication took its own out: a
// folder's name is bytes, not necessarily UTF-8, and QCoreApplication::arguments() put U+FFFD for
// a byte that is not, which names another folder. Qt names every file in UTF-8 (the settings of
// the alerts, the folder in the windows), so a folder whose name is not UTF-8 cannot be kept
// whole: that "--data" throws std::invalid_argument too, instead of using another folder.
std::optional<std::filesystem::path> JournalFolderOf(const std::vector<std::string>& arguments);
#endif

// The whole run after the toolkit has started: `start` creates the program, shows the main window
// and runs the message loop until the main window has closed, returning the exit code (0).
// An error that escapes it is shown in the error box with its message (an empty message for an
// error of no known kind), written first to the standard error output as "zornik: MESSAGE", and
// the run then ends with exit code 1.
int RunGuarded(ui::Dialogs& dialogs, const std::function<int()>& start);

// Runs the message loop with `program`'s main window shown, until the main window has closed.
// SIGINT, SIGTERM and SIGHUP close the main window the same way (receiver stopped, port closed).
int RunMessageLoop(QApplication& app, Program& program);

}  // namespace zornik::app
