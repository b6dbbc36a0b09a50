#include "app/ServiceServers.h"

#include <QHostAddress>

#include "app/Service.h"
#include "network/MetricsServer.h"
#include "network/NutServer.h"

namespace zornik::app {

namespace {

QList<QHostAddress> Addresses(const QStringList& listen) {
  QList<QHostAddress> addresses;
  for (const QString& a : listen) {
    addresses << QHostAddress(a);
  }
  return addresses;
}

// Listening beyond this host: the protocol's passwords travel in the clear.
bool BeyondThisHost(const QStringList& listen) {
  for (const QString& a : listen) {
    if (!QHostAddress(a).isLoopback()) {
      return true;
    }
  }
  return false;
}

// "127.0.0.1:3493, [::1]:3493"
QString Where(const ServerSettings& s) {
  QStringList at;
  for (const QString& a : s.Listen) {
    const bool v6 = QHostAddress(a).protocol() == QAbstractSocket::IPv6Protocol;
    at << (v6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(a).arg(s.Port);
  }
  return at.join(QStringLiteral(", "));
}

}  // namespace

ServiceServers::ServiceServers(std::function<std::vector<ServedUnit>()> units,
                               std::function<ServeCounters()> counters, QObject* parent)
    : QObject(parent), units_(std::move(units)), counters_(std::move(counters)) {
  setup_.Units = units_;
  setup_.Version = ZORNIK_VERSION;
  waitLimit_.setSingleShot(true);
  connect(&waitLimit_, &QTimer::timeout, this, [this] {
    if (!waiting_.empty()) {
      Log(LogLevel::kWarning,
          QStringLiteral("Клиенты сети не вышли за %1 с; выключение продолжается")
              .arg(nutSettings_.ShutdownWaitMs / 1000.0));
    }
    auto go = std::move(waiting_);
    waiting_.clear();
    for (auto& g : go) {
      g();
    }
  });
}

ServiceServers::~ServiceServers() {
  Close();
}

void ServiceServers::Apply(const ServiceSettings& settings) {
  setup_.Users = settings.Nut.Users;
  if (nut_) {
    nut_->SetUsers(settings.Nut.Users);
  }
  const bool nutMoved = static_cast<const ServerSettings&>(settings.Nut) !=
                            static_cast<const ServerSettings&>(nutSettings_) ||
                        settings.Nut.MaxClients != nutSettings_.MaxClients;
  nutSettings_ = settings.Nut;
  if (nutMoved || (settings.Nut.Enabled && !nut_)) {
    nut_.reset();
    if (settings.Nut.Enabled) {
      network::NutServerLimits limits;
      limits.MaxClients = settings.Nut.MaxClients;
      auto server = std::make_unique<network::NutServer>(setup_, limits);
      QString error;
      if (server->Listen(Addresses(settings.Nut.Listen), settings.Nut.Port, error)) {
        connect(server.get(), &network::NutServer::ForcedShutdownAsked, this,
                [this](const QString& ups) {
                  if (forced_.insert(ups.toStdString()).second) {
                    Log(LogLevel::kWarning,
                        QStringLiteral("Клиент сети установил FSD для %1").arg(ups));
                  }
                });
        connect(server.get(), &network::NutServer::LoginsChanged, this,
                &ServiceServers::CheckWaiting);
        connect(server.get(), &network::NutServer::Warning, this,
                [](const QString& text) { Log(LogLevel::kWarning, text); });
        nut_ = std::move(server);
        Log(LogLevel::kNotice, QStringLiteral("Сетевой протокол ИБП: %1").arg(Where(settings.Nut)));
        if (BeyondThisHost(settings.Nut.Listen)) {
          Log(LogLevel::kWarning,
              QStringLiteral("Сетевой протокол ИБП доступен не только с этого компьютера: "
                             "пароли передаются по сети открытым текстом"));
        }
      } else {
        Log(LogLevel::kError, QStringLiteral("Сетевой протокол ИБП не запущен: %1").arg(error));
      }
    }
  }
  const bool metricsMoved = settings.Metrics != metricsSettings_;
  metricsSettings_ = settings.Metrics;
  if (metricsMoved || (settings.Metrics.Enabled && !metrics_)) {
    metrics_.reset();
    if (settings.Metrics.Enabled) {
      auto server = std::make_unique<network::MetricsServer>(
          [this] { return PrometheusPage(units_(), counters_(), ZORNIK_VERSION); });
      QString error;
      if (server->Listen(Addresses(settings.Metrics.Listen), settings.Metrics.Port, error)) {
        metrics_ = std::move(server);
        Log(LogLevel::kNotice,
            QStringLiteral("Страница метрик: %1, путь /metrics").arg(Where(settings.Metrics)));
      } else {
        Log(LogLevel::kError, QStringLiteral("Страница метрик не запущена: %1").arg(error));
      }
    }
  }
}

void ServiceServers::Close() {
  nut_.reset();
  metrics_.reset();
}

int ServiceServers::LoggedInToForced() const {
  if (!nut_) {
    return 0;
  }
  int count = 0;
  for (const ServedUnit& unit : units_()) {
    if (unit.ForcedShutdown) {
      count += nut_->Logins().Count(unit.Name);
    }
  }
  return count;
}

void ServiceServers::BeforeShutdown(std::function<void()> go) {
  const int clients = LoggedInToForced();
  if (clients == 0 || nutSettings_.ShutdownWaitMs <= 0) {
    go();
    return;
  }
  Log(LogLevel::kNotice, QStringLiteral("Выключение ждёт выхода клиентов сети (%1), не дольше %2 с")
                             .arg(clients)
                             .arg(nutSettings_.ShutdownWaitMs / 1000.0));
  waiting_.push_back(std::move(go));
  if (!waitLimit_.isActive()) {
    waitLimit_.start(static_cast<int>(nutSettings_.ShutdownWaitMs));
  }
}

void ServiceServers::CheckWaiting() {
  if (waiting_.empty() || LoggedInToForced() > 0) {
    return;
  }
  Log(LogLevel::kNotice, QStringLiteral("Клиенты сети вышли; выключение продолжается"));
  waitLimit_.stop();
  auto go = std::move(waiting_);
  waiting_.clear();
  for (auto& g : go) {
    g();
  }
}

}  // namespace zornik::app
