// app/ owns the program's assembly: the watch core (QtCore only), the controls without a window,
// the alerts' settings file, the window program (Program, main, the command line, the stop
// signals, the serving clock). It may include every folder below it; only it includes ui/.
//
// The watch core: the engine and the receiver, the news line with its link watch, the journal's
// and the history's recorders over their files, the alert rules with their delays and the command
// queue, assembled and run without a widget (QtCore at most). The window program builds it and
// attaches its windows; a program without a window runs it under QCoreApplication the same way.
//
// Everything in it runs on the thread that made it, except what the receiver thread tells the
// news line. The news is drained on Tick, which the program calls on the timers it already has
// (the window's poll and refresh timers): the core adds no wake-up of its own to an idle monitor,
// except the alerts' one timer while a delay runs.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/AlertSettingsFile.h"
#include "app/CommandProcesses.h"
#include "app/UnitsFile.h"
#include "config/PortSettings.h"
#include "journal/EventJournal.h"
#include "journal/History.h"
#include "monitor/Controls.h"
#include "monitor/LinkFlags.h"
#include "monitor/MessageSink.h"
#include "monitor/MonitorEngine.h"
#include "monitor/ReceiverControl.h"
#include "monitor/ReceiverOutcomes.h"
#include "monitor/SharedDeviceState.h"
#include "recording/AlertRules.h"
#include "recording/CommandQueue.h"
#include "recording/EventRecorder.h"
#include "recording/HistoryRecorder.h"
#include "recording/NewsLine.h"
#include "recording/WatchedUnits.h"
#include "serial/FramePort.h"
#include "ui/alerts/AlertsAccess.h"

namespace zornik::app {

// The system's clocks: steady time, UTC, and the local offset the system gives for a moment.
class SystemJournalClock : public JournalClock {
 public:
  static std::int64_t SteadyNow();
  static std::int64_t UtcNow();
  std::int64_t SteadyMs() override { return SteadyNow(); }
  std::int64_t UtcMs() override { return UtcNow(); }
  int OffsetMinutes(std::int64_t utcMs) override;
};

// The watch's timer over a one-shot QTimer.
class QtWatchTimer : public WatchTimer {
 public:
  explicit QtWatchTimer(QTimer& timer) : timer_(timer) {}
  void Arm(int delayMs) override { timer_.start(delayMs); }
  void Disarm() override { timer_.stop(); }

 private:
  QTimer& timer_;
};

// What the engine drives: the window's controls, or stand-ins without a window. All must outlive
// the core.
struct WatchControls {
  PollTimer& Timer1;
  ProgressBar& ProgressBar1;
  DeviceList& TreeView1;
  WindowHandOff& HandOff;
  MessageSink& Messages;
};

class WatchCore : public QObject,
                  public ui::AlertsAccess,
                  private AlertEffects,
                  private CommandRunner,
                  private EventSink {
  Q_OBJECT
 public:
  // Makes the receiver control over the program's port, reporting to `events`.
  using ReceiverFactory = std::function<std::unique_ptr<ReceiverControl>(ReceiverEvents& events)>;

  // `port` and `clock` must outlive the core. With `dataFolder`, the journal and the history are
  // kept there and the alerts' settings read from its zornik.ini.
  WatchCore(FramePort& port, Clock& clock, ReceiverFactory makeReceiver,
            std::optional<std::filesystem::path> dataFolder, QObject* parent = nullptr);
  ~WatchCore() override;
  WatchCore(const WatchCore&) = delete;
  WatchCore& operator=(const WatchCore&) = delete;

  // The engine and the receiver over `controls`. Called once, before Start.
  void Attach(const WatchControls& controls);
  // The engine and the receiver (its thread stopped) go, before the controls they use.
  void Detach();
  // The program has started (its settings loaded): UNCLEAN_STOP when the port's last record is
  // not a STOP, then START; the history and the alerts begin.
  void Start();
  // The news told so far to the recorders and the rules, then the time up to now. Called on the
  // core's thread at least once a second while it runs.
  void Tick();
  // The program ends normally: the news drained, STOP, everything waiting written. Once.
  void Stop();

  LinkFlags& Flags() { return flags_; }
  // The requests sent to each unit since the program started and their failures (any thread).
  const RequestTally& Tally() const { return flags_.Requests; }
  SharedDeviceState& Device() { return device_; }
  PortSettings& Settings() { return settings_; }
  MonitorEngine& Engine() { return *engine_; }
  ReceiverControl& Receiver() { return *receiver_; }
  NewsLine& News() { return news_; }
  const LinkWatch& Link() const { return news_.Link(); }

  // The data folder; none when the program keeps no journal and no history.
  const std::optional<std::filesystem::path>& DataFolder() const { return dataFolder_; }
  // Empty while the folder takes records; otherwise what is wrong, as the windows say it.
  const QString& JournalProblem() const { return journalProblem_; }
  const QString& HistoryProblem() const { return historyProblem_; }
  // A record made outside the recorders: written and handed on like theirs.
  void Journal(const EventRecord& record) { Record(record); }

  // The watched units beside the chosen one (kept with their names in units.ini for the port in
  // use): the engine asks them, each has its journal records and notices.
  void SetWatchedUnits(const std::vector<UnitName>& units);
  const std::vector<UnitName>& WatchedUnits() const { return units_.Names(); }
  std::vector<UnitView> UnitViews() const { return units_.Views(); }
  // The watch resumes at the next start, the chosen unit included.
  bool ResumesWatch() const { return plan_.Resume; }
  void SetResumesWatch(bool on);
  // At the start, after the port's settings are read: the port's watched units are loaded and
  // asked from the first scan on, or at once (the port opened, the chosen unit chosen) when the
  // user asked the watch to resume.
  void ResumeAtStart();
  // Where the watched units are kept; empty without a data folder.
  QString UnitsPath() const;
  // The watched units and the chosen one as the program's own settings give them, in place of
  // units.ini (then neither read nor written): the port opened and the units asked at once.
  // Given again, only what changed is applied.
  void WatchGiven(const WatchPlan& plan);
  // Every unit asked: the chosen one (polled) first, then the watched ones.
  std::vector<UnitView> AllUnitViews() const;

  // The alerts' settings read from `path` (in place of the data folder's zornik.ini), a file
  // that may hold other sections too. Before Start; ReloadAlertSettings reads it again.
  void SetAlertSettingsSource(const QString& path, const AlertFileOptions& options);
  void ReloadAlertSettings();
  // Before this host's shutdown program starts: `gate` is given what starts it and calls it when
  // it may (at once, or once the network's clients have gone). None: at once.
  void SetShutdownGate(std::function<void(std::function<void()> go)> gate) {
    shutdownGate_ = std::move(gate);
  }

  // The alerts (ui::AlertsAccess).
  AlertRules& Rules() override { return rules_; }
  std::vector<UnitView> WatchedUnitStates() const override { return units_.WatchedViews(); }
  // The user's commands as processes.
  CommandProcesses& Processes() { return processes_; }
  CommandQueue& Commands() override { return commands_; }
  void SetAlertOutlet(ui::AlertOutlet* outlet) override;
  QString AlertSettingsPath() const override;
  const QString& AlertSettingsProblem() const override { return alertSettingsProblem_; }
  bool ApplyAlertSettings(const AlertSettings& settings, QString& error) override;
  void CancelShutdown() override;
  QStringList ProgramProblems(const AlertSettings& settings) const override;
  void TestCommand(const std::string& program, const std::vector<std::string>& arguments,
                   std::int64_t limitMs) override;

 signals:
  // A record was made, written to the folder already when the folder takes records.
  void Recorded(const zornik::EventRecord& record);
  // A folder stopped taking records (the text says why) or takes them again (empty text).
  void JournalProblemChanged(const QString& problem);
  void HistoryProblemChanged(const QString& problem);
  // Something the user should know once, that passes (a file set aside).
  void Notice(const QString& text);

 private:
  void Record(const EventRecord& record) override;
  void Notify(const zornik::Notice& notice) override;
  void StateChanged() override;
  void StartCommand(const CommandRun& run) override;
  void Reschedule();
  void SavePlan();
  void LoadAlertSettingsFile();

  SystemJournalClock clock_;
  LinkFlags flags_;
  SharedDeviceState device_;
  PortSettings settings_;
  FramePort& port_;
  Clock& time_;
  ReceiverFactory makeReceiver_;
  std::optional<std::filesystem::path> dataFolder_;
  NewsLine news_{clock_};
  std::unique_ptr<EventJournal> journal_;
  std::unique_ptr<EventRecorder> recorder_;
  std::unique_ptr<HistoryWriter> historyWriter_;
  std::unique_ptr<HistoryRecorder> history_;
  CommandQueue commands_{clock_, *this, *this, *this};
  CommandProcesses processes_{commands_};  // after the queue: it tells the queue
  AlertRules rules_{clock_, *this, commands_, *this};
  QTimer due_;  // the alerts' next delay that runs out
  zornik::WatchedUnits units_{clock_, *this, *this, commands_};
  WatchPlan plan_;
  bool planGiven_ = false;
  QString alertSettingsSource_;
  AlertFileOptions alertFileOptions_;
  std::function<void(std::function<void()> go)> shutdownGate_;
  QTimer watchTimer_;
  QtWatchTimer watchControl_{watchTimer_};
  std::atomic<bool> wakePending_{false};
  ui::AlertOutlet* outlet_ = nullptr;
  QString journalProblem_;
  QString historyProblem_;
  QString alertSettingsProblem_;
  bool started_ = false;
  bool stopped_ = false;
  // Made by Attach and destroyed in reverse: the receiver (its thread stopped) before what it
  // reports to.
  std::unique_ptr<ReceiverOutcomes> outcomes_;
  std::unique_ptr<ReceiverControl> receiver_;
  std::unique_ptr<MonitorEngine> engine_;
};

// The text the windows show for a folder that does not take records.
QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason);

}  // namespace zornik::app
