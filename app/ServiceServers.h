// The network's servers of the program without a window: the network UPS protocol and the
// metrics page, started, changed and stopped as its settings say, on its thread's event loop.
// Before this host's shutdown starts, the units it is for carry FSD and the program waits for the
// protocol's logged-in clients to log out (the hosts the UPS also feeds shut down first), at most
// the settings' wait.
#pragma once

#include <QObject>
#include <QTimer>

#include <functional>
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

class ServiceServers : public QObject {
  Q_OBJECT
 public:
  // `units` and `counters` are asked for each request that needs them.
  ServiceServers(std::function<std::vector<ServedUnit>()> units,
                 std::function<ServeCounters()> counters, QObject* parent = nullptr);
  ~ServiceServers() override;
  ServiceServers(const ServiceServers&) = delete;
  ServiceServers& operator=(const ServiceServers&) = delete;

  // Starts, restarts (addresses or port changed) or stops each server; the users replaced.
  void Apply(const ServiceSettings& settings);
  void Close();

  // Calls `go` once the clients logged in to a unit with FSD have gone, or the wait is over.
  void BeforeShutdown(std::function<void()> go);
  // A user allowed to set FSD set it for `ups` (kept until the program ends).
  bool ForcedByNetwork(const std::string& ups) const { return forced_.contains(ups); }

 private:
  int LoggedInToForced() const;
  void CheckWaiting();

  std::function<std::vector<ServedUnit>()> units_;
  std::function<ServeCounters()> counters_;
  NutSetup setup_;
  NutSettings nutSettings_;
  ServerSettings metricsSettings_;
  std::unique_ptr<network::NutServer> nut_;
  std::unique_ptr<network::MetricsServer> metrics_;
  std::set<std::string> forced_;
  std::vector<std::function<void()>> waiting_;
  QTimer waitLimit_;
};

}  // namespace zornik::app
