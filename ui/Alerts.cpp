#include "ui/Alerts.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPainter>
#include <QPixmap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSystemTrayIcon>

#include <algorithm>
#include <charconv>

#include "ui/AlertSettingsFile.h"
#include "ui/CommandProcess.h"
#include "ui/Unit1.h"

namespace zornik::ui {

namespace {

QString Q(const std::string& text) {
  return QString::fromStdString(text);
}

}  // namespace

QColor StateColor(TrayState state) {
  switch (state) {
    case TrayState::kGood:
      return QColor(0x2e, 0xa0, 0x3c);  // green
    case TrayState::kOnBattery:
      return QColor(0xf0, 0xa0, 0x00);  // amber
    case TrayState::kAlarm:
      return QColor(0xd8, 0x20, 0x20);  // red
    case TrayState::kNoLink:
      break;
  }
  return QColor(0x80, 0x80, 0x80);  // grey
}

QIcon StateIcon(TrayState state) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48}) {
    QPixmap picture(size, size);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = StateColor(state);
    painter.setPen(QPen(colour.darker(160), size / 12.0));
    painter.setBrush(colour);
    const double margin = size / 10.0;
    painter.drawEllipse(QRectF(margin, margin, size - 2 * margin, size - 2 * margin));
    painter.end();
    icon.addPixmap(picture);
  }
  return icon;
}

AlertKeeper::AlertKeeper(JournalKeeper& journal, QMainWindow& window, AlertOptions options,
                         QObject* parent)
    : QObject(parent),
      journal_(journal),
      window_(window),
      options_(options),
      rules_(clock_, *this) {
  const LoadedAlertSettings loaded = LoadAlertSettings(SettingsPath());
  rules_.SetSettings(loaded.Settings);
  if (!loaded.Unreadable.isEmpty()) {
    settingsProblem_ = QString::fromUtf8("В файле %1 не прочитано: %2; взяты значения по умолчанию")
                           .arg(QDir::toNativeSeparators(SettingsPath()),
                                loaded.Unreadable.join(QStringLiteral(", ")));
    EventRecord record;
    record.UtcMs = clock_.UtcMs();
    record.OffsetMinutes = clock_.OffsetMinutes(record.UtcMs);
    record.Event = "ALERT_SETTINGS";
    record.Text = "Настройки оповещений прочитаны не полностью";
    record.Detail = settingsProblem_.toStdString();
    journal_.Add(record);
  }
  if (options_.Tray.value_or(QSystemTrayIcon::isSystemTrayAvailable())) {
    tray_ = std::make_unique<QSystemTrayIcon>();
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) {
                window_.showNormal();
                window_.raise();
                window_.activateWindow();
              }
            });
  }
  connect(&journal_, &JournalKeeper::Recorded, this, [this](const EventRecord& record) {
    rules_.Seen(record);
    Reschedule();
  });
  // One timer for the next delay that runs out, none while nothing waits: an idle monitor is not
  // woken for the alerts.
  due_.setSingleShot(true);
  due_.setTimerType(Qt::PreciseTimer);
  connect(&due_, &QTimer::timeout, this, [this] {
    rules_.Tick();
    Reschedule();
  });
  StateChanged();
  if (tray_) {
    tray_->show();
  }
}

AlertKeeper::~AlertKeeper() {
  // A command still running when the program ends is stopped with it.
  for (auto& [event, process] : processes_) {
    process->disconnect(this);
    StopCommand(*process);
    process->waitForFinished(1000);
  }
}

QString AlertKeeper::SettingsPath() const {
  return QDir(QString::fromStdU16String(journal_.Folder().u16string()))
      .filePath(QString::fromLatin1(kAlertSettingsFileName));
}

void AlertKeeper::Reschedule() {
  const std::optional<std::int64_t> next = rules_.NextDueMs();
  if (!next) {
    due_.stop();
    return;
  }
  const std::int64_t wait = std::max<std::int64_t>(0, *next - clock_.SteadyMs());
  due_.start(static_cast<int>(std::min<std::int64_t>(wait, kMaxDelayMs)));
}

bool AlertKeeper::Apply(const AlertSettings& settings, QString& error) {
  rules_.SetSettings(settings);
  Reschedule();
  if (!SaveAlertSettings(SettingsPath(), settings, error)) {
    return false;
  }
  settingsProblem_.clear();
  return true;
}

void AlertKeeper::Test(const std::string& program, const std::vector<std::string>& arguments) {
  rules_.TestCommand(program, arguments);
  Reschedule();
}

QString AlertKeeper::StateText() const {
  QString text = QString::fromUtf8("ЗОРНИК Monitor: ") + Q(rules_.StateWords());
  if (const std::optional<EventReadings>& r = rules_.Readings()) {
    text += QString::fromUtf8("\nАКБ %1 В, заряд %2 %")
                .arg(QString::number(static_cast<double>(r->BatteryV), 'f', 2),
                     QString::number(static_cast<double>(r->ChargePct), 'f', 0));
  }
  return text;
}

void AlertKeeper::StateChanged() {
  const TrayState state = rules_.State();
  if (tray_) {
    if (shownState_ != state) {
      tray_->setIcon(StateIcon(state));
    }
    tray_->setToolTip(StateText());
  } else {
    // The title keeps its caption, so that what looks for the window by it still finds it.
    const QString caption = QString::fromUtf8(kForm1Caption);
    window_.setWindowTitle(state == TrayState::kGood
                               ? caption
                               : caption + QString::fromUtf8(" — ") + Q(rules_.StateWords()));
  }
  const bool changed = shownState_ != state;
  shownState_ = state;
  if (changed) {
    emit StateShown(state);
  }
}

void AlertKeeper::Notify(const Notice& notice) {
  const QString title = Q(notice.Title);
  const QString text = Q(notice.Text);
  // The desktop's notification service where there is one; else the tray's own message.
  if (!notices_.Send(title, text, !notice.Cleared) && tray_) {
    tray_->showMessage(title, text,
                       notice.Cleared ? QSystemTrayIcon::Information : QSystemTrayIcon::Warning,
                       10'000);
  }
  if (!tray_ && !notice.Cleared) {
    QApplication::alert(&window_);
  }
  emit Noticed(title, text, notice.Cleared);
}

void AlertKeeper::Journal(const EventRecord& record) {
  journal_.Add(record);
}

void AlertKeeper::StartCommand(const CommandRun& run) {
  auto* process = new QProcess(this);
  processes_[run.Event] = process;
  process->setProgram(Q(run.Program));
  QStringList arguments;
  for (const std::string& a : run.Arguments) {
    arguments << Q(a);
  }
  process->setArguments(arguments);
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const auto& [name, value] : CommandEnvironment(run)) {
    environment.insert(Q(name), Q(value));
  }
  process->setProcessEnvironment(environment);
  // Its output goes nowhere: a full pipe must never hold the command up.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  PrepareCommand(*process);

  auto* limit = new QTimer(process);
  limit->setSingleShot(true);
  limit->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
  limit->setInterval(options_.CommandLimitMs);
  auto stopped = std::make_shared<bool>(false);
  auto started = std::make_shared<QElapsedTimer>();
  const std::string event = run.Event;
  // Forgotten before the rules hear of the end: they may start the waiting one of its kind.
  const auto forget = [this, process, event] {
    const auto it = processes_.find(event);
    if (it != processes_.end() && it->second == process) {
      processes_.erase(it);
    }
  };
  const auto done = [this, process, event] {
    process->deleteLater();
    emit CommandEnded(Q(event));
  };
  connect(process, &QProcess::started, this, [this, process, limit, started, event] {
    started->start();
    limit->start();
    rules_.CommandStarted(event, process->processId());
  });
  connect(limit, &QTimer::timeout, this, [process, stopped] {
    *stopped = true;
    StopCommand(*process);
  });
  connect(process, &QProcess::finished, this,
          [this, stopped, started, event, forget, done](int code, QProcess::ExitStatus status) {
            forget();
            if (*stopped) {
              rules_.CommandStopped(event, started->elapsed());
            } else {
              rules_.CommandExited(event, code, status == QProcess::CrashExit);
            }
            done();
          });
  connect(process, &QProcess::errorOccurred, this,
          [this, process, event, forget, done](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) {
              return;  // a crash or a kill: `finished` follows
            }
            forget();
            rules_.CommandFailed(event, process->errorString().toStdString());
            done();
          });
  // Started from the event loop: a program that cannot start is then told back after the rules
  // have finished asking for it, never from inside their call.
  QTimer::singleShot(0, process, [process] { process->start(); });
}

}  // namespace zornik::ui
