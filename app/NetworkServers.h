// The network's servers over a watch core: the network UPS protocol and the metrics page, started,
// changed and stopped as the settings say, on the core's thread. The units served are the chosen
// one (while polled) and the watched ones, by their UPS names (ServedUpsNames). A unit carries
// FSD while this host's shutdown has begun for it, while it is on battery and low (as the
// protocol's primary sets it, until it is on mains again), and once a user allowed to asked for
// it; a user's FSD holds for a minute at least and then until the unit is on mains, so the hosts
// it shut down are not shut down again when they come back. Before this host's shutdown starts, the
// program waits for the protocol's clients logged in to a unit with FSD to log out (the hosts the
// UPS also feeds shut down first), at most the settings' wait.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/ServiceFile.h"
#include "serve/NutSession.h"
#include "serve/PrometheusPage.h"
#include "serve/ServedUnit.h"

namespace zornik::network {
class NutServer;
class MetricsServer;
}  // namespace zornik::network

namespace zornik::app {

class WatchCore;

class NetworkServers : public QObject {
  Q_OBJECT
 public:
  // `core` must outlive the servers.
  explicit NetworkServers(WatchCore& core, QObject* parent = nullptr);
  ~NetworkServers() override;
  NetworkServers(const NetworkServers&) = delete;
  NetworkServers& operator=(const NetworkServers&) = delete;

  // Starts, restarts (addresses or port changed) or stops each server; the users and the UPS
  // names replaced.
  void Apply(const ServiceSettings& settings);
  void Close();

  // Calls `go` once the clients logged in to a unit with FSD have gone, or the wait is over.
  void BeforeShutdown(std::function<void()> go);
  // What the network is told of each unit served, and the requests to them.
  std::vector<ServedUnit> Served() const;
  ServeCounters Counters() const;
  // Why a server that is on does not listen (a port in use, an address not of this host); empty
  // when each server on listens.
  QString Problem() const;

 signals:
  void ProblemChanged(const QString& problem);

 private:
  int LoggedInToForced() const;
  void CheckWaiting();

  WatchCore& core_;
  std::map<std::uint8_t, std::string> upsNames_;
  mutable std::set<std::string> critical_;  // the UPS names on battery and low, until mains
  // FSD asked by a user allowed to, and when (on forcedClock_).
  mutable std::map<std::string, std::int64_t> forced_;
  QElapsedTimer forcedClock_;
  NutSetup setup_;
  NutSettings nutSettings_;
  ServerSettings metricsSettings_;
  QString nutProblem_;
  QString metricsProblem_;
  std::unique_ptr<network::NutServer> nut_;
  std::unique_ptr<network::MetricsServer> metrics_;
  std::vector<std::function<void()>> waiting_;
  QTimer waitLimit_;
};

}  // namespace zornik::app
