#include "app/ServiceFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QSettings>

#include <algorithm>

#include "app/UnitsFile.h"
#include "config/BaudRates.h"
#include "line/PortNames.h"
#include "network/MetricsServer.h"
#include "network/NutServer.h"
#include "serve/NutLine.h"

namespace zornik::app {

namespace {

constexpr qint64 kMaxFileBytes = 1 << 20;
constexpr int kMaxClientsCap = 1024;
constexpr std::int64_t kMaxShutdownWaitMs = 600'000;

// The keys this file has beyond the alerts' ones.
bool ServiceKey(const QString& key) {
  static const QStringList sections{QStringLiteral("zornikd/"), QStringLiteral("units/")};
  if (NetworkKey(key)) {
    return true;
  }
  return std::any_of(sections.begin(), sections.end(),
                     [&key](const QString& s) { return key.startsWith(s); });
}

class Reader {
 public:
  Reader(QSettings& ini, QStringList& problems) : ini_(ini), problems_(problems) {}

  bool Has(const QString& key) const { return ini_.contains(key); }
  QString Text(const QString& key) const {
    const QVariant value = ini_.value(key);
    return value.userType() == QMetaType::QStringList ? value.toStringList().join(u',')
                                                      : value.toString().trimmed();
  }
  void Bad(const QString& key, const QString& why) {
    problems_ << key + QStringLiteral(": ") + why;
  }

  void Bool(const QString& key, bool& out) {
    if (!Has(key)) {
      return;
    }
    const QString v = Text(key).toLower();
    if (v == QStringLiteral("true") || v == QStringLiteral("1")) {
      out = true;
    } else if (v == QStringLiteral("false") || v == QStringLiteral("0")) {
      out = false;
    } else {
      Bad(key, QStringLiteral("не true и не false"));
    }
  }
  void Int(const QString& key, int& out, int low, int high) {
    if (!Has(key)) {
      return;
    }
    bool ok = false;
    const long long v = Text(key).toLongLong(&ok);
    if (!ok || v < low || v > high) {
      Bad(key, QStringLiteral("не целое число от %1 до %2").arg(low).arg(high));
      return;
    }
    out = static_cast<int>(v);
  }
  void Seconds(const QString& key, std::int64_t& outMs, std::int64_t highMs) {
    if (!Has(key)) {
      return;
    }
    bool ok = false;
    const double v = Text(key).toDouble(&ok);
    if (!ok || !(v >= 0) || v * 1000 > static_cast<double>(highMs)) {
      Bad(key, QStringLiteral("не число секунд от 0 до %1").arg(highMs / 1000));
      return;
    }
    outMs = static_cast<std::int64_t>(v * 1000 + 0.5);
  }
  void Listen(const QString& key, QStringList& out) {
    if (!Has(key)) {
      return;
    }
    QStringList addresses;
    for (const QString& item : Text(key).split(u',', Qt::SkipEmptyParts)) {
      const QString address = item.trimmed();
      if (QHostAddress(address).isNull()) {
        Bad(key, QStringLiteral("«%1» не IP-адрес").arg(address));
        return;
      }
      addresses << address;
    }
    if (addresses.isEmpty()) {
      Bad(key, QStringLiteral("нет адреса"));
      return;
    }
    out = addresses;
  }
  void Server(const QString& section, ServerSettings& out) {
    Bool(section + QStringLiteral("/enabled"), out.Enabled);
    Listen(section + QStringLiteral("/listen"), out.Listen);
    int port = out.Port;
    Int(section + QStringLiteral("/port"), port, 1, 65535);
    out.Port = static_cast<std::uint16_t>(port);
  }

 private:
  QSettings& ini_;
  QStringList& problems_;
};

// The value of `key` in `[section]` as the file writes it, after its '=' and without the spaces
// around it; empty when the file has no such line.
QByteArray RawValue(const QByteArray& text, const QString& section, const QByteArray& key) {
  QByteArray value;
  bool inside = false;
  for (QByteArray line : text.split('\n')) {
    line = line.trimmed();
    if (line.startsWith('[')) {
      inside = line == "[" + section.toUtf8() + "]";
    } else if (const qsizetype equals = line.indexOf('=');
               inside && equals > 0 && line.left(equals).trimmed() == key) {
      value = line.mid(equals + 1).trimmed();
    }
  }
  return value;
}

}  // namespace

QString PasswordProblem(const QByteArray& raw) {
  static const QString how = QStringLiteral(
      "прочитался бы не так, как записан: пароль с «;», «,», «\"» или «\\» пишется в кавычках "
      "(password=\"…\"), а «\"» и «\\» в нём — как «\\\"» и «\\\\»");
  const bool quoted = raw.startsWith('"');
  for (qsizetype i = quoted ? 1 : 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\\') {
      if (i + 1 < raw.size() && (raw[i + 1] == '\\' || raw[i + 1] == '"')) {
        ++i;
        continue;
      }
      return how;
    }
    if (c == '"') {
      if (!quoted) {
        return how;
      }
      // The closing quote: nothing but a comment may follow it.
      const QByteArray rest = raw.mid(i + 1).trimmed();
      return rest.isEmpty() || rest.startsWith(';') ? QString() : how;
    }
    if (!quoted && (c == ';' || c == ',')) {
      return how;
    }
  }
  return quoted ? how : QString();  // a quote never closed
}

namespace {

void ReadUsers(QSettings& ini, Reader& r, NutSettings& nut, bool everyoneReads) {
  QByteArray text;
  if (QFile file(ini.fileName()); file.open(QIODevice::ReadOnly)) {
    text = file.read(kMaxFileBytes);
  }
  for (const QString& group : ini.childGroups()) {
    if (!group.startsWith(QStringLiteral("nut-user-"))) {
      continue;
    }
    bool ok = false;
    const int number = group.mid(9).toInt(&ok);
    if (!ok || number < 1 || number > static_cast<int>(kMaxNutUsers) ||
        group.mid(9) != QString::number(number)) {
      r.Bad(group, QStringLiteral("не раздел пользователя с номером от 1 до %1").arg(kMaxNutUsers));
      continue;
    }
    if (everyoneReads) {
      r.Bad(group,
            QStringLiteral("не использован: файл с паролями может прочитать любой пользователь"));
      continue;
    }
    NutUser user;
    user.Name = r.Text(group + QStringLiteral("/name")).toStdString();
    user.Password = ini.value(group + QStringLiteral("/password")).toString().toStdString();
    r.Bool(group + QStringLiteral("/fsd"), user.MayFsd);
    if (!IsNutName(user.Name)) {
      r.Bad(group + QStringLiteral("/name"),
            QStringLiteral("не простое имя (латинские буквы, цифры, '-', '_', '.')"));
      continue;
    }
    if (const QString problem =
            PasswordProblem(RawValue(text, group, QByteArrayLiteral("password")));
        !problem.isEmpty()) {
      r.Bad(group + QStringLiteral("/password"), problem);
      continue;
    }
    if (user.Password.empty()) {
      r.Bad(group + QStringLiteral("/password"), QStringLiteral("пустой"));
      continue;
    }
    const bool twice = std::any_of(nut.Users.begin(), nut.Users.end(),
                                   [&user](const NutUser& u) { return u.Name == user.Name; });
    if (twice) {
      r.Bad(group + QStringLiteral("/name"), QStringLiteral("имя повторяется"));
      continue;
    }
    nut.Users.push_back(std::move(user));
  }
}

void ReadNetwork(QSettings& ini, QStringList& problems, bool everyoneReads, NetworkSettings& s) {
  Reader r(ini, problems);
  r.Server(QStringLiteral("nut"), s.Nut);
  r.Int(QStringLiteral("nut/max_clients"), s.Nut.MaxClients, 1, kMaxClientsCap);
  r.Seconds(QStringLiteral("nut/shutdown_wait"), s.Nut.ShutdownWaitMs, kMaxShutdownWaitMs);
  ReadUsers(ini, r, s.Nut, everyoneReads);
  r.Server(QStringLiteral("metrics"), s.Metrics);
}

bool EveryoneReads(const QFileInfo& file) {
#ifdef Q_OS_WIN
  Q_UNUSED(file);
  return false;  // the folder's rights guard it
#else
  return (file.permissions() & QFileDevice::ReadOther) != 0;
#endif
}

}  // namespace

bool NetworkKey(const QString& key) {
  return key.startsWith(QStringLiteral("nut/")) || key.startsWith(QStringLiteral("nut-user-")) ||
         key.startsWith(QStringLiteral("metrics/"));
}

NetworkSettings DefaultNetworkSettings() {
  NetworkSettings s;
  s.Nut.Listen = {QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
  s.Nut.Port = network::kDefaultNutPort;
  s.Metrics.Listen = {QStringLiteral("127.0.0.1")};
  s.Metrics.Port = network::kDefaultMetricsPort;
  return s;
}

namespace {

// Why a settings file that is there may not be read at all; empty when it may.
QString Refusal(const QFileInfo& file, bool rootMayOwn) {
  if (const QString why = TrustProblem(file, rootMayOwn); !why.isEmpty()) {
    return QStringLiteral("файл не использован: ") + why;
  }
  if (file.size() > kMaxFileBytes) {
    return QStringLiteral("файл не использован: больше 1 МиБ");
  }
  if (!file.isReadable()) {
    return QStringLiteral("файл не читается");
  }
  return {};
}

}  // namespace

NetworkSettings LoadNetworkSettings(const QString& path) {
  NetworkSettings s = DefaultNetworkSettings();
  const QFileInfo file(path);
  if (!file.exists()) {
    return s;
  }
  s.Refused = Refusal(file, false);
  if (!s.Refused.isEmpty()) {
    return s;
  }
  QSettings ini(path, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    s.Refused = QStringLiteral("файл не читается");
    return s;
  }
  ReadNetwork(ini, s.Problems, EveryoneReads(file), s);
  return s;
}

bool SaveNetworkSettings(const QString& path, const NutSettings& nut, const ServerSettings& metrics,
                         QString& error) {
  KeepPrivate(path);  // before the passwords are in it
  {
    QSettings ini(path, QSettings::IniFormat);
    for (const QString& key : ini.allKeys()) {
      if (NetworkKey(key)) {
        ini.remove(key);
      }
    }
    const auto server = [&ini](const QString& section, const ServerSettings& s) {
      ini.beginGroup(section);
      ini.setValue(QStringLiteral("enabled"), s.Enabled);
      ini.setValue(QStringLiteral("listen"), s.Listen.join(QStringLiteral(",")));
      ini.setValue(QStringLiteral("port"), int{s.Port});
      ini.endGroup();
    };
    server(QStringLiteral("nut"), nut);
    ini.setValue(QStringLiteral("nut/max_clients"), nut.MaxClients);
    ini.setValue(QStringLiteral("nut/shutdown_wait"),
                 QString::number(static_cast<double>(nut.ShutdownWaitMs) / 1000.0));
    for (std::size_t i = 0; i < nut.Users.size(); ++i) {
      const NutUser& user = nut.Users[i];
      ini.beginGroup(QStringLiteral("nut-user-%1").arg(i + 1));
      ini.setValue(QStringLiteral("name"), QString::fromStdString(user.Name));
      ini.setValue(QStringLiteral("password"), QString::fromStdString(user.Password));
      ini.setValue(QStringLiteral("fsd"), user.MayFsd);
      ini.endGroup();
    }
    server(QStringLiteral("metrics"), metrics);
    ini.sync();
    if (ini.status() != QSettings::NoError) {
      error = QStringLiteral("не удалось записать файл %1").arg(path);
      return false;
    }
  }
  KeepPrivate(path);
  return true;
}

AlertFileOptions WindowAlertFileOptions() {
  AlertFileOptions options;
  options.OtherKey = NetworkKey;
  return options;
}

ServiceSettings LoadServiceSettings(const QString& path, const std::filesystem::path& defaultData) {
  ServiceSettings s;
  s.DataFolder = defaultData;
  NetworkSettings network = DefaultNetworkSettings();
  s.Nut = network.Nut;
  s.Metrics = network.Metrics;
  const QFileInfo file(path);
  if (!file.exists()) {
    s.Refused = QStringLiteral("нет такого файла");
    return s;
  }
  s.Refused = Refusal(file, true);
  if (!s.Refused.isEmpty()) {
    return s;
  }
  QSettings ini(path, QSettings::IniFormat);
  if (ini.status() != QSettings::NoError) {
    s.Refused = QStringLiteral("файл не читается");
    return s;
  }
  Reader r(ini, s.Problems);

  if (r.Has(QStringLiteral("zornikd/port"))) {
    const std::optional<int> index =
        IndexOfComName(r.Text(QStringLiteral("zornikd/port")).toStdString());
    if (index) {
      s.PortIndex = *index;
    } else {
      r.Bad(QStringLiteral("zornikd/port"), QStringLiteral("не имя порта (COM1–COM255)"));
    }
  }
  if (r.Has(QStringLiteral("zornikd/baud"))) {
    bool ok = false;
    const std::optional<int> index =
        BaudIndexOfRate(r.Text(QStringLiteral("zornikd/baud")).toInt(&ok));
    if (ok && index) {
      s.BaudIndex = *index;
    } else {
      r.Bad(QStringLiteral("zornikd/baud"), QStringLiteral("не 4800, 9600, 14400 или 19200"));
    }
  }
  if (r.Has(QStringLiteral("zornikd/data"))) {
    const QString data = r.Text(QStringLiteral("zornikd/data"));
    if (QFileInfo(data).isAbsolute()) {
      s.DataFolder = std::filesystem::path(data.toStdU16String());
    } else {
      r.Bad(QStringLiteral("zornikd/data"), QStringLiteral("путь не полный"));
    }
  }

  // The units as units.ini keeps a port's: what can be read of them.
  const WatchPlan plan = LoadWatchPlan(path, QStringLiteral("units"));
  s.Units = plan.Units;
  s.Chosen = plan.Chosen;
  ini.beginGroup(QStringLiteral("units"));
  for (const QString& key : ini.childKeys()) {
    if (!key.startsWith(QStringLiteral("ups"))) {
      continue;
    }
    bool ok = false;
    const int address = key.mid(3).toInt(&ok);
    const std::string name = ini.value(key).toString().trimmed().toStdString();
    if (!ok || address < 1 || address > 247) {
      r.Bad(QStringLiteral("units/") + key, QStringLiteral("не адрес устройства (1–247)"));
    } else if (!IsNutName(name)) {
      r.Bad(QStringLiteral("units/") + key,
            QStringLiteral("не простое имя (латинские буквы, цифры, '-', '_', '.')"));
    } else {
      s.UpsNames[static_cast<std::uint8_t>(address)] = name;
    }
  }
  ini.endGroup();

  ReadNetwork(ini, s.Problems, EveryoneReads(file), network);
  s.Nut = std::move(network.Nut);
  s.Metrics = std::move(network.Metrics);

  s.Alerts = LoadAlertSettings(path, ServiceAlertFileOptions());
  return s;
}

AlertFileOptions ServiceAlertFileOptions() {
  AlertFileOptions options;
  options.OtherKey = ServiceKey;
  options.RootMayOwn = true;
  return options;
}

std::vector<std::pair<std::uint8_t, std::string>> ServedUpsNames(const ServiceSettings& settings) {
  std::vector<std::uint8_t> addresses;
  if (settings.Chosen != 0) {
    addresses.push_back(settings.Chosen);
  }
  for (const UnitName& unit : settings.Units) {
    if (std::find(addresses.begin(), addresses.end(), unit.Address) == addresses.end()) {
      addresses.push_back(unit.Address);
    }
  }
  std::vector<std::pair<std::uint8_t, std::string>> served;
  for (const std::uint8_t address : addresses) {
    const auto given = settings.UpsNames.find(address);
    std::string name = given != settings.UpsNames.end() ? given->second
                       : addresses.size() == 1          ? std::string("zornik")
                                               : "zornik-" + std::to_string(unsigned{address});
    served.emplace_back(address, std::move(name));
  }
  // A name given twice serves the first unit only.
  std::vector<std::pair<std::uint8_t, std::string>> unique;
  for (auto& unit : served) {
    if (std::none_of(unique.begin(), unique.end(),
                     [&unit](const auto& u) { return u.second == unit.second; })) {
      unique.push_back(std::move(unit));
    }
  }
  return unique;
}

}  // namespace zornik::app
