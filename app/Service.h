// The program without a window (zornikd): the watch core on the system's serial port, driven by
// the controls without a window, everything it does read from one settings file (ServiceFile.h),
// its journal records and problems logged to the standard error output in the form the system's
// journal reads, and the network's servers beside it. It reads its file again when told to
// (SIGHUP): the alerts, the units and the servers change at once; the port, the baud rate and the
// data folder at the next start (said in the log).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ServiceFile.h"
#include "monitor/Clock.h"
#include "serve/PrometheusPage.h"
#include "serve/ServedUnit.h"

namespace zornik {
class SerialPort;
}

namespace zornik::app {

class WatchCore;
class HeadlessControls;
class NetworkServers;

// The log's levels, as the system's journal numbers them.
enum class LogLevel : int { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };
// One line "<level>text" on the standard error output (line breaks in `text` become spaces).
void Log(LogLevel level, const QString& text);

// How often the service looks whether its port is open.
inline constexpr int kPortLookMs = 2000;

class Service : public QObject {
  Q_OBJECT
 public:
  Service(QString settingsPath, std::filesystem::path defaultData, QObject* parent = nullptr);
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Reads the file, opens the port, watches the units and starts the servers. False (logged)
  // when the file cannot be used at all.
  bool Start();
  // Reads the file again.
  void Reload();
  // STOP in the journal, the servers closed; once.
  void Stop();

  WatchCore& Core() { return *core_; }

 private:
  void LogProblems(const ServiceSettings& settings);
  void WatchPort();

  QString path_;
  std::filesystem::path defaultData_;
  ServiceSettings settings_;
  std::unique_ptr<SerialPort> port_;
  std::unique_ptr<Clock> clock_;
  std::unique_ptr<WatchCore> core_;
  std::unique_ptr<HeadlessControls> controls_;
  std::unique_ptr<NetworkServers> servers_;
  QTimer portWatch_;
  bool portReported_ = false;
  bool started_ = false;
  bool stopped_ = false;
};

}  // namespace zornik::app
