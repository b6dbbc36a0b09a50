#include "app/WatchCore.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <utility>

#include "app/AlertSettingsFile.h"
#include "config/BaudRates.h"
#include "journal/EventNames.h"

namespace zornik::app {

std::int64_t SystemJournalClock::SteadyNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t SystemJournalClock::UtcNow() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int SystemJournalClock::OffsetMinutes(std::int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs).offsetFromUtc() / 60;
}

QString JournalProblemText(const std::filesystem::path& folder, const std::string& reason) {
  return QString::fromUtf8("Журнал событий не записывается в папку %1: %2")
      .arg(QString::fromStdU16String(folder.u16string()), QString::fromLocal8Bit(reason));
}

WatchCore::WatchCore(FramePort& port, Clock& clock, ReceiverFactory makeReceiver,
                     std::optional<std::filesystem::path> dataFolder, QObject* parent)
    : QObject(parent),
      port_(port),
      time_(clock),
      makeReceiver_(std::move(makeReceiver)),
      dataFolder_(std::move(dataFolder)) {
  // The system's own shutdown, by its full path: the settings may name another program.
#ifdef Q_OS_WIN
  rules_.SetSystemShutdown((QDir::fromNativeSeparators(
                                qEnvironmentVariable("SystemRoot", QStringLiteral("C:/Windows"))) +
                            QStringLiteral("/System32/shutdown.exe"))
                               .toStdString(),
                           {"/s", "/t", "0"});
#else
  rules_.SetSystemShutdown(QFileInfo::exists(QStringLiteral("/usr/bin/systemctl"))
                               ? "/usr/bin/systemctl"
                               : "/bin/systemctl",
                           {"poweroff"});
#endif
  if (dataFolder_) {
    const std::filesystem::path folder = *dataFolder_;
    journal_ = std::make_unique<EventJournal>(
        folder, JournalLimits{},
        [this, folder](const std::string& reason) {
          journalProblem_ = JournalProblemText(folder, reason);
          emit JournalProblemChanged(journalProblem_);
        },
        [this] {
          journalProblem_.clear();
          emit JournalProblemChanged(journalProblem_);
        },
        [this](const std::string& file, const std::string& aside) {
          emit Notice(
              QString::fromUtf8("Файл журнала %1 не читается и отложен как %2; начат новый файл")
                  .arg(QString::fromStdString(file), QString::fromStdString(aside)));
        });
    recorder_ = std::make_unique<EventRecorder>(clock_, static_cast<EventSink&>(*this));
    const std::filesystem::path historyFolder = folder / kHistoryFolderName;
    historyWriter_ = std::make_unique<HistoryWriter>(
        historyFolder, HistoryLimits{},
        [this, historyFolder](const std::string& reason) {
          historyProblem_ = QString::fromUtf8("История показаний не записывается в папку %1: %2")
                                .arg(QString::fromStdU16String(historyFolder.u16string()),
                                     QString::fromLocal8Bit(reason));
          emit HistoryProblemChanged(historyProblem_);
        },
        [this] {
          historyProblem_.clear();
          emit HistoryProblemChanged(historyProblem_);
        },
        [this](const std::string& file, const std::string& aside) {
          emit Notice(QString::fromUtf8("Файл истории показаний %1 повреждён и отложен как %2; "
                                        "запись идёт в новый файл")
                          .arg(QString::fromStdString(file), QString::fromStdString(aside)));
        });
    history_ = std::make_unique<HistoryRecorder>(clock_, *historyWriter_);
    units_.SetHistory(historyWriter_.get());
    news_.Add(*recorder_);
    news_.Add(*history_);
  }
  news_.Add(rules_);
  // One timer for the next delay that runs out, none while nothing waits: an idle monitor is not
  // woken for the alerts.
  due_.setSingleShot(true);
  due_.setTimerType(Qt::PreciseTimer);
  connect(&due_, &QTimer::timeout, this, [this] {
    rules_.Tick();
    units_.TickAlerts();
    Reschedule();
  });
  watchTimer_.setSingleShot(true);
  watchTimer_.setTimerType(Qt::PreciseTimer);
  connect(&watchTimer_, &QTimer::timeout, this, [this] {
    if (engine_) {
      engine_->WatchTurn();
    }
  });
  // A reply of a watched unit (or the chosen one's while units are watched) lets the watch take
  // the line at once; one call queued at a time.
  units_.SetWake([this] {
    if (!wakePending_.exchange(true)) {
      QMetaObject::invokeMethod(
          this,
          [this] {
            wakePending_.store(false);
            if (engine_) {
              engine_->WatchTurn();
            }
          },
          Qt::QueuedConnection);
    }
  });
}

WatchCore::~WatchCore() {
  // Not a normal end (that is Stop): no STOP, but the samples that waited are written.
  if (history_ && started_ && !stopped_) {
    history_->Stop();
  }
  Detach();
}

void WatchCore::Detach() {
  watchTimer_.stop();
  engine_.reset();
  receiver_.reset();  // its thread stopped before what it tells goes
  outcomes_.reset();
}

void WatchCore::Attach(const WatchControls& controls) {
  outcomes_ = std::make_unique<ReceiverOutcomes>(flags_, device_, controls.HandOff);
  outcomes_->SetNews(&news_);  // before the receiver thread can start (the first scan)
  receiver_ = makeReceiver_(*outcomes_);
  engine_ = std::make_unique<MonitorEngine>(
      MonitorParts{flags_, device_, settings_, port_, *receiver_, controls.Timer1,
                   controls.ProgressBar1, controls.TreeView1, time_, controls.Messages});
  engine_->SetNews(&news_);
  outcomes_->SetWatch(&units_);
  engine_->SetWatchTimer(&watchControl_);
}

void WatchCore::Start() {
  if (started_) {
    return;
  }
  started_ = true;
  if (recorder_) {
    recorder_->Start(settings_.PortIndex,
                     LastRecordOfPort(journal_->Folder(), PortName(settings_.PortIndex)));
    history_->Start(settings_.PortIndex);
  }
  rules_.Start();
  if (dataFolder_ || !alertSettingsSource_.isEmpty()) {
    LoadAlertSettingsFile();
  }
}

void WatchCore::LoadAlertSettingsFile() {
  const LoadedAlertSettings loaded = LoadAlertSettings(AlertSettingsPath(), alertFileOptions_);
  rules_.SetSettings(loaded.Settings);
  units_.SetAlertSettings(loaded.Settings);
  alertSettingsProblem_ = DescribeAlertSettingsProblem(AlertSettingsPath(), loaded);
  if (!alertSettingsProblem_.isEmpty()) {
    EventRecord record;
    record.UtcMs = clock_.UtcMs();
    record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
    record.Event = event::kAlertSettings;
    record.Text = loaded.Refused.isEmpty() ? "Настройки оповещений прочитаны не полностью"
                                           : "Настройки оповещений не использованы";
    record.Detail = alertSettingsProblem_.toStdString();
    Record(record);
  }
}

void WatchCore::SetAlertSettingsSource(const QString& path, const AlertFileOptions& options) {
  alertSettingsSource_ = path;
  alertFileOptions_ = options;
}

void WatchCore::ReloadAlertSettings() {
  if (started_ && !stopped_) {
    LoadAlertSettingsFile();
    Reschedule();
  }
}

void WatchCore::Tick() {
  if (!started_ || stopped_) {
    return;
  }
  news_.Drain();
  if (engine_) {
    // The chosen unit's runs carry its name when it is one of the watched units.
    std::string name;
    for (const UnitName& unit : units_.Names()) {
      if (unit.Address == engine_->SlaveAddress()) {
        name = unit.Name;
      }
    }
    rules_.SetUnit(0, name);
    units_.SetChosen(engine_->SlaveAddress(), engine_->Polling());
    // The unit to choose again at the next start; kept once the user has a watch to resume.
    if (engine_->Polling() && engine_->SlaveAddress() != plan_.Chosen) {
      plan_.Chosen = engine_->SlaveAddress();
      if (plan_.Resume || !plan_.Units.empty()) {
        SavePlan();
      }
    }
  }
  units_.Drain();
  if (journal_) {
    journal_->Retry(clock_.SteadyMs());
    journal_->Sync();
  }
  Reschedule();
}

void WatchCore::Stop() {
  if (!started_ || stopped_) {
    return;
  }
  news_.Drain();
  units_.Drain();
  rules_.Stop();
  due_.stop();
  stopped_ = true;
  if (recorder_) {
    recorder_->Stop();
    journal_->Close(clock_.SteadyMs());  // a folder usable again since the last try takes them
    history_->Stop();
  }
}

void WatchCore::Record(const EventRecord& record) {
  EventRecord written = record;
  if (journal_) {
    journal_->Append(written, clock_.SteadyMs());
  }
  emit Recorded(written);
}

void WatchCore::SetAlertOutlet(ui::AlertOutlet* outlet) {
  outlet_ = outlet;
  StateChanged();
}

void WatchCore::Notify(const zornik::Notice& notice) {
  if (outlet_ != nullptr) {
    outlet_->Notify(notice);
  }
}

void WatchCore::StateChanged() {
  if (outlet_ != nullptr) {
    outlet_->StateChanged();
  }
}

void WatchCore::StartCommand(const CommandRun& run) {
  const bool shutdown =
      run.Queue == kShutdownQueue || run.Queue.ends_with(std::string(":") + kShutdownQueue);
  if (shutdown && shutdownGate_) {
    shutdownGate_([this, run] {
      if (!stopped_) {
        processes_.StartCommand(run);
      }
    });
    return;
  }
  processes_.StartCommand(run);
}

void WatchCore::Reschedule() {
  std::optional<std::int64_t> next = rules_.NextDueMs();
  if (const auto unit = units_.NextDueMs(); unit && (!next || *unit < *next)) {
    next = unit;
  }
  if (!next) {
    due_.stop();
    return;
  }
  const std::int64_t wait = std::max<std::int64_t>(0, *next - clock_.SteadyMs());
  due_.start(static_cast<int>(std::min<std::int64_t>(wait, kMaxDelayMs)));
}

QString WatchCore::AlertSettingsPath() const {
  if (!alertSettingsSource_.isEmpty()) {
    return alertSettingsSource_;
  }
  if (!dataFolder_) {
    return {};
  }
  return QDir(QString::fromStdU16String(dataFolder_->u16string()))
      .filePath(QString::fromLatin1(kAlertSettingsFileName));
}

bool WatchCore::ApplyAlertSettings(const AlertSettings& settings, QString& error) {
  rules_.SetSettings(settings);
  units_.SetAlertSettings(settings);
  Reschedule();
  if (!dataFolder_) {
    error = QString::fromUtf8("нет папки данных");
    return false;
  }
  if (!SaveAlertSettings(AlertSettingsPath(), settings, error, alertFileOptions_)) {
    return false;
  }
  alertSettingsProblem_.clear();
  return true;
}

QString WatchCore::UnitsPath() const {
  if (!dataFolder_) {
    return {};
  }
  return QDir(QString::fromStdU16String(dataFolder_->u16string()))
      .filePath(QString::fromLatin1(kUnitsFileName));
}

void WatchCore::SavePlan() {
  if (planGiven_) {
    return;
  }
  QString error;
  if (!UnitsPath().isEmpty() &&
      !SaveWatchPlan(UnitsPath(), QString::fromStdString(PortName(settings_.PortIndex)), plan_,
                     error)) {
    emit Notice(QString::fromUtf8("Список наблюдаемых устройств не сохранён: %1").arg(error));
  }
}

void WatchCore::SetWatchedUnits(const std::vector<UnitName>& units) {
  units_.Set(settings_.PortIndex, BaudRateOfIndex(settings_.BaudIndex).value_or(0), units);
  plan_.Units = units_.Names();
  std::vector<std::uint8_t> addresses;
  for (const UnitName& unit : plan_.Units) {
    addresses.push_back(unit.Address);
  }
  if (engine_) {
    engine_->SetWatched(addresses);
  }
  SavePlan();
}

void WatchCore::SetResumesWatch(bool on) {
  plan_.Resume = on;
  SavePlan();
}

void WatchCore::ResumeAtStart() {
  if (UnitsPath().isEmpty()) {
    return;
  }
  plan_ = LoadWatchPlan(UnitsPath(), QString::fromStdString(PortName(settings_.PortIndex)));
  units_.Set(settings_.PortIndex, BaudRateOfIndex(settings_.BaudIndex).value_or(0), plan_.Units);
  if (!engine_) {
    return;
  }
  std::vector<std::uint8_t> addresses;
  for (const UnitName& unit : plan_.Units) {
    addresses.push_back(unit.Address);
  }
  if (plan_.Resume && (!addresses.empty() || plan_.Chosen != 0)) {
    engine_->ResumeWatch(addresses, plan_.Chosen);
  } else {
    engine_->SetWatched(addresses);  // asked from the first scan on
  }
}

void WatchCore::WatchGiven(const WatchPlan& plan) {
  const bool first = !planGiven_;
  planGiven_ = true;
  if (!first && plan.Units == plan_.Units && plan.Chosen == plan_.Chosen) {
    return;
  }
  const bool chosenChanged = first || plan.Chosen != plan_.Chosen;
  plan_ = plan;
  plan_.Resume = true;
  units_.Set(settings_.PortIndex, BaudRateOfIndex(settings_.BaudIndex).value_or(0), plan_.Units);
  if (!engine_) {
    return;
  }
  std::vector<std::uint8_t> addresses;
  for (const UnitName& unit : plan_.Units) {
    addresses.push_back(unit.Address);
  }
  if (chosenChanged) {
    engine_->ResumeWatch(addresses, plan_.Chosen);
  } else {
    engine_->SetWatched(addresses);
  }
}

std::vector<UnitView> WatchCore::AllUnitViews() const {
  std::vector<UnitView> views;
  if (engine_ && engine_->Polling()) {
    UnitView chosen;
    chosen.Address = engine_->SlaveAddress();
    for (const UnitName& unit : units_.Names()) {
      if (unit.Address == chosen.Address) {
        chosen.Name = ShownName(unit);
      }
    }
    if (chosen.Name.empty()) {
      chosen.Name = ShownName({chosen.Address, ""});
    }
    chosen.State = rules_.State();
    chosen.Words = rules_.StateWords();
    chosen.ShutdownStarted = rules_.Shutdown().Started;
    if (chosen.State != TrayState::kNoLink && rules_.Readings()) {
      chosen.Readings = device_.Copy();
      // The status reply's one bit the rules keep: the load connected or not.
      chosen.StatusByte =
          rules_.Standing(Alarm::kLoadDisconnected) ? std::uint8_t{0} : kStatusLoadConnected;
    }
    views.push_back(std::move(chosen));
  }
  for (UnitView& view : units_.WatchedViews()) {
    if (views.empty() || view.Address != views.front().Address) {
      views.push_back(std::move(view));
    }
  }
  return views;
}

QStringList WatchCore::ProgramProblems(const AlertSettings& settings) const {
  return app::ProgramProblems(settings);
}

void WatchCore::CancelShutdown() {
  rules_.CancelShutdown();
  units_.CancelShutdown();
  Reschedule();
}

void WatchCore::TestCommand(const std::string& program, const std::vector<std::string>& arguments,
                            std::int64_t limitMs) {
  rules_.TestCommand(program, arguments, limitMs);
  Reschedule();
}

}  // namespace zornik::app
