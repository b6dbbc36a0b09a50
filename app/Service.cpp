#include "app/Service.h"

#include <QThread>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/HeadlessControls.h"
#include "app/NetworkServers.h"
#include "app/WatchCore.h"
#include "config/BaudRates.h"
#include "journal/EventNames.h"
#include "line/PortNames.h"
#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"

#ifdef __linux__
#include "line/PortHolder.h"
#endif

namespace zornik::app {

namespace {

// The engine's pauses (around a setting write, a scan's) as plain waits: the service neither
// scans nor writes settings, and nothing else needs its thread for such a while.
class SleepingClock : public Clock {
 public:
  void Pause(int milliseconds) override {
    QThread::msleep(static_cast<unsigned long>(milliseconds));
  }
  std::int64_t NowMs() override { return SystemJournalClock::SteadyNow(); }
};

QString PortText(int portIndex) {
  return QString::fromStdString(PortName(portIndex));
}

// "COM1 5: text (detail)" for a journal record.
QString RecordText(const EventRecord& record) {
  QString text = QString::fromStdString(record.Port);
  if (record.Address != 0) {
    text += QStringLiteral(" ") + QString::number(record.Address);
  }
  if (!text.isEmpty()) {
    text += QStringLiteral(": ");
  }
  text += QString::fromStdString(record.Event) + QStringLiteral(" ") +
          QString::fromStdString(record.Text);
  if (!record.Detail.empty()) {
    text += QStringLiteral(" (") + QString::fromStdString(record.Detail) + QStringLiteral(")");
  }
  return text;
}

LogLevel LevelOf(const EventRecord& record) {
  const std::string& e = record.Event;
  for (const AlarmInfo& alarm : kAlarms) {
    if (e == alarm.Raised) {
      return LogLevel::kWarning;
    }
  }
  if (e.starts_with("SHUTDOWN") || e.starts_with("COMMAND_") || e == "UNCLEAN_STOP" ||
      e == event::kAlertSettings) {
    return LogLevel::kNotice;
  }
  return LogLevel::kInfo;
}

}  // namespace

void Log(LogLevel level, const QString& text) {
  QString line = text;
  line.replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QByteArray bytes =
      QStringLiteral("<%1>%2\n").arg(static_cast<int>(level)).arg(line).toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stderr);
  std::fflush(stderr);
}

Service::Service(QString settingsPath, std::filesystem::path defaultData, QObject* parent)
    : QObject(parent), path_(std::move(settingsPath)), defaultData_(std::move(defaultData)) {}

Service::~Service() {
  Stop();
}

void Service::LogProblems(const ServiceSettings& settings) {
  for (const QString& problem : settings.Problems) {
    Log(LogLevel::kWarning,
        QStringLiteral("В файле %1 не прочитано: %2; взято значение по умолчанию")
            .arg(path_, problem));
  }
}

bool Service::Start() {
  if (started_) {
    return true;
  }
  settings_ = LoadServiceSettings(path_, defaultData_);
  if (!settings_.Refused.isEmpty()) {
    Log(LogLevel::kError, QStringLiteral("Файл настроек %1: %2").arg(path_, settings_.Refused));
    return false;
  }
  started_ = true;
  LogProblems(settings_);
  port_ = std::make_unique<SerialPort>();
  clock_ = std::make_unique<SleepingClock>();
  SerialPort& port = *port_;
  core_ = std::make_unique<WatchCore>(
      port, *clock_,
      [&port](ReceiverEvents& events) { return std::make_unique<ReceiverThread>(port, events); },
      settings_.DataFolder);
  WatchCore& core = *core_;
  core.Settings().PortIndex = settings_.PortIndex;
  core.Settings().BaudIndex = settings_.BaudIndex;
  core.SetAlertSettingsSource(path_, ServiceAlertFileOptions());
  controls_ = std::make_unique<HeadlessControls>(core);
  controls_->SetMessageOutput(
      [](const std::string& text) { Log(LogLevel::kWarning, QString::fromStdString(text)); });
  connect(&core, &WatchCore::Recorded, this,
          [](const EventRecord& record) { Log(LevelOf(record), RecordText(record)); });
  const auto problem = [](const QString& text) {
    if (!text.isEmpty()) {
      Log(LogLevel::kError, text);
    }
  };
  connect(&core, &WatchCore::JournalProblemChanged, this, problem);
  connect(&core, &WatchCore::HistoryProblemChanged, this, problem);
  connect(&core, &WatchCore::Notice, this,
          [](const QString& text) { Log(LogLevel::kWarning, text); });
  servers_ = std::make_unique<NetworkServers>(core);
  core.SetShutdownGate(
      [this](std::function<void()> go) { servers_->BeforeShutdown(std::move(go)); });

  Log(LogLevel::kNotice,
      QStringLiteral("Начало работы: порт %1, %2 бит/с, данные в %3, файл настроек %4")
          .arg(PortText(settings_.PortIndex))
          .arg(BaudRateOfIndex(settings_.BaudIndex).value_or(0))
          .arg(QString::fromStdU16String(settings_.DataFolder.u16string()), path_));
  core.Start();
  core.WatchGiven({settings_.Units, settings_.Chosen, true});
  servers_->Apply(settings_);
  // The engine opens the port at its first look and every second while it cannot; what stops it
  // is said once, and again when it has opened.
  portWatch_.setInterval(kPortLookMs);
  connect(&portWatch_, &QTimer::timeout, this, &Service::WatchPort);
  portWatch_.start();
  return true;
}

void Service::WatchPort() {
  if (port_->IsOpen()) {
    if (portReported_) {
      portReported_ = false;
      Log(LogLevel::kNotice, QStringLiteral("Порт %1 открыт").arg(PortText(settings_.PortIndex)));
    }
    return;
  }
  if (portReported_) {
    return;
  }
  // Why the engine could not open it: asked of the port itself, which is let go again at once
  // when it opens now (the engine takes it at its next look).
  const OpenResult opened = port_->OpenPort(settings_.PortIndex, settings_.BaudIndex);
  if (opened == OpenResult::kOpened) {
    port_->ClosePort();
    return;
  }
  portReported_ = true;
  const QString name = PortText(settings_.PortIndex);
#ifdef __linux__
  const std::optional<std::string> path = ResolvePortPath(settings_.PortIndex);
#else
  const std::optional<std::string> path;  // the COM name is the device
#endif
  const QString device = path ? QString::fromStdString(*path) : QString();
  QString why;
  switch (opened) {
    case OpenResult::kInUse: {
      std::string holder;
#ifdef __linux__
      if (path) {
        holder = LineHolder(*path);
      }
#endif
      why = holder.empty()
                ? QStringLiteral("порт занят другой программой")
                : QStringLiteral("порт занят: его держит %1").arg(QString::fromStdString(holder));
      break;
    }
    case OpenResult::kNotAllowed:
      why = QStringLiteral("нет прав на устройство (группа dialout?)");
      break;
    case OpenResult::kNotSerial:
      why = QStringLiteral("это не последовательный порт");
      break;
    default:
      why = QStringLiteral("нет такого устройства");
      break;
  }
  Log(LogLevel::kError, QStringLiteral("Порт %1 (%2) не открыт: %3; попытка каждую секунду")
                            .arg(name, device.isEmpty() ? QStringLiteral("—") : device, why));
}

void Service::Reload() {
  if (!started_ || stopped_) {
    return;
  }
  ServiceSettings next = LoadServiceSettings(path_, defaultData_);
  if (!next.Refused.isEmpty()) {
    Log(LogLevel::kError, QStringLiteral("Файл настроек %1 не перечитан: %2; всё осталось как было")
                              .arg(path_, next.Refused));
    return;
  }
  LogProblems(next);
  if (next.PortIndex != settings_.PortIndex || next.BaudIndex != settings_.BaudIndex ||
      next.DataFolder != settings_.DataFolder) {
    Log(LogLevel::kWarning, QStringLiteral("Порт, скорость и папка данных меняются при следующем "
                                           "запуске; до тех пор остаются прежними"));
    next.PortIndex = settings_.PortIndex;
    next.BaudIndex = settings_.BaudIndex;
    next.DataFolder = settings_.DataFolder;
  }
  settings_ = std::move(next);
  core_->ReloadAlertSettings();
  core_->WatchGiven({settings_.Units, settings_.Chosen, true});
  servers_->Apply(settings_);
  Log(LogLevel::kNotice, QStringLiteral("Файл настроек %1 перечитан").arg(path_));
}

void Service::Stop() {
  if (!started_ || stopped_) {
    return;
  }
  stopped_ = true;
  portWatch_.stop();
  servers_->Close();
  core_->Stop();
  core_->Detach();
  Log(LogLevel::kNotice, QStringLiteral("Работа закончена"));
}

}  // namespace zornik::app
