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

#include "config/ConfigFile.h"
#include "config/PortSettings.h"
#include "monitor/Controls.h"
#include "monitor/HistoryRecorder.h"
#include "monitor/LinkFlags.h"
#include "monitor/MonitorEngine.h"
#include "monitor/PortSettingsFile.h"
#include "monitor/ReceiverControl.h"
#include "monitor/ReceiverOutcomes.h"
#include "monitor/SharedDeviceState.h"
#include "serial/FramePort.h"
#include "ui/Alerts.h"
#include "ui/AlertsWindow.h"
#include "ui/Dialogs.h"
#include "ui/HistoryKeeper.h"
#include "ui/HistoryWindow.h"
#include "ui/JournalKeeper.h"
#include "ui/JournalWindow.h"
#include "ui/Unit1.h"
#include "ui/Unit3.h"

namespace zornik::ui {

class Program {
 public:
  // Makes the receiver control over the program's port, reporting to `events`; called once,
  // while the program is created. The receiver thread itself starts with the first scan.
  using ReceiverFactory = std::function<std::unique_ptr<ReceiverControl>(ReceiverEvents& events)>;

  // The start order: the main window's layout and controls, the receiver control and the engine
  // over them, the main window started (handlers connected, Timer2 running, FormCreate), then the
  // hidden settings window, which loads "config.ini" and may show its message before the main
  // window appears. `port`, `dialogs` and `clock` must outlive the program. With
  // `journalFolder`, the event journal is kept there: START once the settings are loaded
  // (UNCLEAN_STOP first when the port's last record is not a STOP), the engine's and the
  // receiver's news recorded, STOP when the main window closes (or, once, when the application
  // is about to quit with the window not closed: the end of a session), and a folder that takes no
  // records said in the main window's status line; the alerts are raised from its records
  // (`alertOptions`), set up in zornik.ini in the same folder.
  Program(FramePort& port, Dialogs& dialogs, Clock& clock, const ReceiverFactory& makeReceiver,
          std::filesystem::path configPath = kConfigFileName,
          std::optional<std::filesystem::path> journalFolder = std::nullopt,
          AlertOptions alertOptions = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  TForm1& Form1() { return *form1_; }
  TForm3& Form3() { return *form3_; }
  MonitorEngine& Engine() { return *engine_; }
  ReceiverControl& Receiver() { return *receiver_; }
  LinkFlags& Flags() { return flags_; }
  SharedDeviceState& Device() { return device_; }
  const PortSettings& Settings() const { return settings_; }
  // The event journal; nullptr when the program keeps none.
  JournalKeeper* Journal() { return journal_.get(); }
  // The readings' history; nullptr when the program keeps none.
  HistoryKeeper* History() { return history_.get(); }
  // The journal window, made when "События..." is first chosen; nullptr before.
  JournalWindow* JournalView() { return journalWindow_.get(); }
  // The alerts, kept with the journal; nullptr without one.
  AlertKeeper* Alerts() { return alerts_.get(); }
  // The alerts window, made when "Оповещения..." is first chosen; nullptr before.
  AlertsWindow* AlertsView() { return alertsWindow_.get(); }
  // The history window, made when "История..." is first chosen; nullptr before.
  HistoryWindow* HistoryView() { return historyWindow_.get(); }

 private:
  LinkFlags flags_;
  SharedDeviceState device_;
  PortSettings settings_;
  // Told by the receiver thread: it goes last, after the receiver has stopped.
  std::unique_ptr<JournalKeeper> journal_;
  std::unique_ptr<HistoryKeeper> history_;
  // What the journal's and the history's folders say; the status line shows the first not empty.
  QString journalProblem_;
  QString historyProblem_;     // beside the journal, in its folder's history/
  bool closed_ = false;        // the main window's close path has run
  EngineObservers observers_;  // the journal's and the history's recorders
  // Made in this order and destroyed in reverse: the settings window and its file, the engine,
  // the receiver (its thread stopped), then what the receiver reports to, then the main window
  // whose controls they all use.
  std::unique_ptr<TForm1> form1_;
  std::unique_ptr<ReceiverOutcomes> outcomes_;
  std::unique_ptr<ReceiverControl> receiver_;
  std::unique_ptr<MonitorEngine> engine_;
  std::unique_ptr<PortSettingsFile> settingsFile_;
  std::unique_ptr<TForm3> form3_;
  std::unique_ptr<JournalWindow> journalWindow_;
  std::unique_ptr<HistoryWindow> historyWindow_;
  // First to go: they use the journal and the main window.
  std::unique_ptr<AlertKeeper> alerts_;
  std::unique_ptr<AlertsWindow> alertsWindow_;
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
int RunGuarded(Dialogs& dialogs, const std::function<int()>& start);

// Runs the message loop with `program`'s main window shown, until the main window has closed.
// SIGINT, SIGTERM and SIGHUP close the main window the same way (receiver stopped, port closed).
int RunMessageLoop(QApplication& app, Program& program);

}  // namespace zornik::ui
