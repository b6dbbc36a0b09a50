#include "app/NetworkServers.h"

#include <QHostAddress>

#include "app/Service.h"
#include "app/WatchCore.h"
#include "journal/EventNames.h"
#include "monitor/RequestTally.h"
#include "network/MetricsServer.h"
#include "network/NutServer.h"
#include "serve/NutVariables.h"

namespace zornik::app {

namespace {

// A user's FSD holds at least this long, so that its clients see it at their next poll.
constexpr std::int64_t kUserFsdMinimumMs = 60'000;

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

NetworkServers::NetworkServers(WatchCore& core, QObject* parent) : QObject(parent), core_(core) {
  setup_.Units = [this] { return Served(); };
  setup_.Version = ZORNIK_VERSION;
  forcedClock_.start();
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

NetworkServers::~NetworkServers() {
  Close();
}

void NetworkServers::Apply(const ServiceSettings& settings) {
  const QString before = Problem();
  upsNames_ = settings.UpsNames;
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
    nutProblem_.clear();
    if (settings.Nut.Enabled) {
      network::NutServerLimits limits;
      limits.MaxClients = settings.Nut.MaxClients;
      limits.MaxPerAddress = std::max(1, settings.Nut.MaxClients / 4);
      auto server = std::make_unique<network::NutServer>(setup_, limits);
      QString error;
      if (server->Listen(Addresses(settings.Nut.Listen), settings.Nut.Port, error)) {
        connect(server.get(), &network::NutServer::ForcedShutdownAsked, this,
                [this](const QString& ups) {
                  if (forced_.emplace(ups.toStdString(), forcedClock_.elapsed()).second) {
                    Log(LogLevel::kWarning,
                        QStringLiteral("Клиент сети установил FSD для %1").arg(ups));
                  }
                });
        connect(server.get(), &network::NutServer::LoginsChanged, this,
                &NetworkServers::CheckWaiting);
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
        nutProblem_ = QStringLiteral("Сетевой протокол ИБП не запущен: %1").arg(error);
        Log(LogLevel::kError, nutProblem_);
      }
    }
  }
  const bool metricsMoved = settings.Metrics != metricsSettings_;
  metricsSettings_ = settings.Metrics;
  if (metricsMoved || (settings.Metrics.Enabled && !metrics_)) {
    metrics_.reset();
    metricsProblem_.clear();
    if (settings.Metrics.Enabled) {
      auto server = std::make_unique<network::MetricsServer>(
          [this] { return PrometheusPage(Served(), Counters(), ZORNIK_VERSION); });
      QString error;
      if (server->Listen(Addresses(settings.Metrics.Listen), settings.Metrics.Port, error)) {
        metrics_ = std::move(server);
        Log(LogLevel::kNotice,
            QStringLiteral("Страница метрик: %1, путь /metrics").arg(Where(settings.Metrics)));
      } else {
        metricsProblem_ = QStringLiteral("Страница метрик не запущена: %1").arg(error);
        Log(LogLevel::kError, metricsProblem_);
      }
    }
  }
  if (const QString now = Problem(); now != before) {
    emit ProblemChanged(now);
  }
}

QString NetworkServers::Problem() const {
  QStringList problems;
  for (const QString* p : {&nutProblem_, &metricsProblem_}) {
    if (!p->isEmpty()) {
      problems << *p;
    }
  }
  return problems.join(QStringLiteral("; "));
}

void NetworkServers::Close() {
  nut_.reset();
  metrics_.reset();
}

int NetworkServers::LoggedInToForced() const {
  if (!nut_) {
    return 0;
  }
  int count = 0;
  for (const ServedUnit& unit : Served()) {
    if (unit.ForcedShutdown) {
      count += nut_->Logins().Count(unit.Name);
    }
  }
  return count;
}

void NetworkServers::BeforeShutdown(std::function<void()> go) {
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

void NetworkServers::CheckWaiting() {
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

std::vector<ServedUnit> NetworkServers::Served() const {
  const int portIndex = core_.Settings().PortIndex;
  ServiceSettings names;
  names.Chosen = core_.Engine().Polling() ? core_.Engine().SlaveAddress() : std::uint8_t{0};
  names.Units = core_.WatchedUnits();
  names.UpsNames = upsNames_;
  const std::vector<UnitView> views = core_.AllUnitViews();
  std::vector<ServedUnit> served;
  for (const auto& [address, name] : ServedUpsNames(names)) {
    ServedUnit unit;
    unit.Name = name;
    unit.PortIndex = portIndex;
    unit.Address = address;
    unit.Description =
        "ZORNIK UPS, " + PortName(portIndex) + " address " + std::to_string(unsigned{address});
    for (const UnitView& view : views) {
      if (view.Address == address) {
        unit.Stale = view.State == TrayState::kNoLink;
        unit.Readings = view.Readings;
        unit.StatusByte = view.StatusByte;
        unit.ForcedShutdown = view.ShutdownStarted;
      }
    }
    // On battery and low, the unit is critical: FSD, as the primary of the protocol sets it, so
    // that its clients shut down at once; it stays until the unit is on mains again.
    if (Fresh(unit)) {
      const std::vector<NutVariable> variables = NutVariables(unit);
      const auto status = std::find_if(variables.begin(), variables.end(),
                                       [](const NutVariable& v) { return v.Name == "ups.status"; });
      const std::string words = status != variables.end() ? " " + status->Value + " " : "";
      const bool onBattery = words.find(" OB ") != std::string::npos;
      if (onBattery && words.find(" LB ") != std::string::npos) {
        critical_.insert(name);
      } else if (!onBattery) {
        critical_.erase(name);
      }
      const auto user = forced_.find(name);
      if (!onBattery && user != forced_.end() &&
          forcedClock_.elapsed() - user->second >= kUserFsdMinimumMs) {
        forced_.erase(user);
        Log(LogLevel::kNotice,
            QStringLiteral("FSD, установленный клиентом сети для %1, снят: ИБП работает от сети")
                .arg(QString::fromStdString(name)));
      }
    }
    unit.ForcedShutdown = unit.ForcedShutdown || critical_.contains(name) || forced_.contains(name);
    served.push_back(std::move(unit));
  }
  return served;
}

ServeCounters NetworkServers::Counters() const {
  ServeCounters counters;
  static_assert(kRequestFailureKinds == kRequestErrorKinds);
  for (const UnitTally& unit : core_.Tally().Units()) {
    UnitCounters c;
    c.PortIndex = core_.Settings().PortIndex;
    c.Address = unit.Address;
    c.Requests = unit.Requests;
    for (std::size_t i = 0; i < kRequestFailureKinds; ++i) {
      c.Errors[i] = unit.Failures[i];
    }
    counters.Units.push_back(c);
  }
  return counters;
}

}  // namespace zornik::app
