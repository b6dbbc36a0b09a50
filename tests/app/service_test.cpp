// zornikd as its system runs it: a process with a settings file, against zornik-sim behind COM1,
// with the network UPS protocol's own client (upsc) and Prometheus's checker (promtool) as its
// peers, told by signals to reload and to stop.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <cmath>
#include <csignal>
#include <cstdio>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "journal/EventJournal.h"
#include "tests/common/ConfigHome.h"
#include "tests/common/SimHarness.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;

namespace zornik::test {

// A port nothing listens on now.
quint16 FreePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// A zornikd process; its standard error kept as it comes.
class Daemon {
 public:
  explicit Daemon(const QString& config) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral(ZORNIKD_PROGRAM), {QStringLiteral("--config"), config});
  }
  ~Daemon() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  qint64 Pid() const { return process_.processId(); }
  void Signal(int signal) { ::kill(static_cast<pid_t>(Pid()), signal); }
  QString Log() {
    log_ += QString::fromUtf8(process_.readAll());
    return log_;
  }
  // Waits for the process to end; its exit code, -1 when it did not end in time.
  int Finish(int limitMs) {
    if (!process_.waitForFinished(limitMs)) {
      return -1;
    }
    Log();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

 private:
  QProcess process_;
  QString log_;
};

// A client program's standard output (with its errors when `exitCode` is asked for), or "" when
// it does not start.
QString Run(const QString& program, const QStringList& arguments, const QByteArray& input = {},
            int* exitCode = nullptr) {
  QProcess p;
  p.setProcessChannelMode(exitCode != nullptr ? QProcess::MergedChannels
                                              : QProcess::SeparateChannels);
  p.start(program, arguments);
  if (!p.waitForStarted(5000)) {
    return {};
  }
  p.write(input);
  p.closeWriteChannel();
  p.waitForFinished(10'000);
  if (exitCode != nullptr) {
    *exitCode = p.exitCode();
  }
  return QString::fromUtf8(p.readAllStandardOutput());
}

QByteArray Scrape(quint16 port) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(3000)) {
    return {};
  }
  socket.write("GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n");
  QByteArray reply;
  while (socket.waitForReadyRead(3000)) {
    reply += socket.readAll();
  }
  return reply.mid(reply.indexOf("\r\n\r\n") + 4);
}

// The network UPS protocol's monitoring daemon as a secondary of the service: its shutdown
// command a script that writes the time of each call. Waits for its primary no longer than a
// minute, so a call within a few seconds of a critical state is the service's FSD at work.
class Upsmon {
 public:
  Upsmon(const fs::path& folder, quint16 port, const char* ups) : folder_(folder) {
    fs::create_directories(folder);
    const fs::path script = folder / "shutdown.sh";
    std::ofstream(script) << "#!/bin/sh\ndate +%s.%N >> '" << (folder / "calls").string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(folder / "upsmon.conf")
        << "MONITOR " << ups << "@127.0.0.1:" << port << " 1 mon secret secondary\n"
        << "MINSUPPLIES 1\nSHUTDOWNCMD \"" << script.string() << "\"\n"
        << "POLLFREQ 1\nPOLLFREQALERT 1\nHOSTSYNC 60\nFINALDELAY 0\n"
        << "POWERDOWNFLAG " << (folder / "killpower").string() << "\n"
        << "RUN_AS_USER " << qPrintable(qEnvironmentVariable("USER", QStringLiteral("root")))
        << "\n";
    fs::permissions(folder / "upsmon.conf", fs::perms::owner_read | fs::perms::owner_write);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"NUT_CONFPATH", "NUT_STATEPATH", "NUT_ALTPIDPATH"}) {
      env.insert(QString::fromLatin1(name), QString::fromStdString(folder.string()));
    }
    process_.setProcessEnvironment(env);
    process_.setProcessChannelMode(QProcess::MergedChannels);
    // A group of its own: the processes it forks (its shutdown's) end with it.
    process_.setChildProcessModifier([] { ::setsid(); });
    process_.start(Program(), {QStringLiteral("-F")});
  }
  // Run as root it keeps its PID file in the system's folder, where the next one looks: the whole
  // group is gone before the next starts.
  ~Upsmon() {
    const auto group = static_cast<pid_t>(process_.processId());
    if (group > 0) {
      ::kill(-group, SIGTERM);
      process_.waitForFinished(5000);
      ::kill(-group, SIGKILL);
      for (int i = 0; i < 100 && ::kill(-group, 0) == 0; ++i) {
        QTest::qSleep(50);
      }
    }
  }
  // The daemon itself (Debian's /sbin/upsmon is a wrapper that reads /etc/nut/nut.conf).
  static QString Program() {
    return QFileInfo::exists(QStringLiteral("/lib/nut/upsmon"))
               ? QStringLiteral("/lib/nut/upsmon")
               : QStandardPaths::findExecutable(QStringLiteral("upsmon"));
  }
  // The calls of the shutdown command, in seconds since 1970.
  std::vector<double> Calls() const {
    std::vector<double> calls;
    std::ifstream in(folder_ / "calls");
    for (double t = 0; in >> t;) {
      calls.push_back(t);
    }
    return calls;
  }
  QString Log() { return log_ += QString::fromUtf8(process_.readAll()); }

 private:
  fs::path folder_;
  QProcess process_;
  QString log_;
};

// The time of the newest journal record of `event`, in seconds since 1970; 0 when none.
double EventTime(const fs::path& folder, const std::string& event) {
  for (const EventRecord& r : ReadNewest(folder, 200).Records) {
    if (r.Event == event) {
      return static_cast<double>(r.UtcMs) / 1000.0;
    }
  }
  return 0;
}

class TestService : public QObject {
  Q_OBJECT

 private slots:
  void servesTheUnitsAndAnswersItsSignals();
  void secondaryShutsDownWhenTheUnitIsOnBatteryAndLow();
  void secondaryShutsDownOnThisHostsShutdownFirst();
  void aFloodOfRequestsNeverDelaysTheLine();
};

void TestService::servesTheUnitsAndAnswersItsSignals() {
  const QString upsc = QStandardPaths::findExecutable(QStringLiteral("upsc"));
  if (upsc.isEmpty()) {
    QSKIP("upsc (Debian's nut-client) is not installed: scripts/deps.sh installs it");
  }
  ConfigHome home;
  TempDir data;
  auto sim = StartListening("COM1", {"--unit", "1", "--unit", "2"});
  QVERIFY(sim != nullptr);
  const quint16 nutPort = FreePort();
  const quint16 metricsPort = FreePort();
  const fs::path config = data.path() / "zornikd.ini";
  const auto write = [&](const std::string& extra) {
    std::ofstream(config) << "[zornikd]\nport=COM1\nbaud=9600\ndata="
                          << (data.path() / "d").string()
                          << "\n[units]\nunits=2\nchosen=1\nups1=main\n"
                          << extra << "[nut]\nenabled=true\nlisten=127.0.0.1\nport=" << nutPort
                          << "\n[metrics]\nenabled=true\nport=" << metricsPort << "\n";
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
  };
  write("");
  Daemon daemon(QString::fromStdString(config.string()));
  const QString at = QStringLiteral("@127.0.0.1:%1").arg(nutPort);

  // Both units listed; the chosen one's readings come through once it has answered.
  QTRY_COMPARE_WITH_TIMEOUT(Run(upsc, {QStringLiteral("-l"), at.mid(1)}),
                            QStringLiteral("main\nzornik-2\n"), 10'000);
  QTRY_VERIFY_WITH_TIMEOUT(
      Run(upsc, {QStringLiteral("main") + at, QStringLiteral("ups.status")}).startsWith("OL"),
      10'000);
  QTRY_VERIFY_WITH_TIMEOUT(
      Run(upsc, {QStringLiteral("zornik-2") + at}).contains(QStringLiteral("battery.voltage: ")),
      10'000);
  const QString all = Run(upsc, {QStringLiteral("zornik-2") + at});
  QVERIFY2(all.contains(QStringLiteral("device.type: ups")) &&
               !all.contains(QStringLiteral("input.voltage")),
           qPrintable(all));

  // The metrics page, as Prometheus's own checker reads it.
  const QByteArray page = Scrape(metricsPort);
  QVERIFY2(page.contains("zornik_up{port=\"COM1\",address=\"1\",name=\"main\"} 1"),
           page.constData());
  // Requests counted per unit; no reply spoiled on a clean line (a late one may time out under
  // load).
  const QRegularExpression requests(QStringLiteral(
      "zornik_requests_total\\{port=\"COM1\",address=\"1\",name=\"main\"\\} ([1-9][0-9]*)\n"));
  QVERIFY2(requests.match(QString::fromUtf8(page)).hasMatch(), page.constData());
  QVERIFY2(page.contains(
               "zornik_errors_total{port=\"COM1\",address=\"1\",name=\"main\",kind=\"crc\"} 0"),
           page.constData());
  const QString promtool = QStandardPaths::findExecutable(QStringLiteral("promtool"));
  if (!promtool.isEmpty()) {
    int code = -1;
    const QString lint =
        Run(promtool, {QStringLiteral("check"), QStringLiteral("metrics")}, page, &code);
    QVERIFY2(code == 0 && lint.isEmpty(), qPrintable(lint));
  }

  // A second one on the same port is told who holds it.
  {
    Daemon second(QString::fromStdString(config.string()));
    const QString held =
        QStringLiteral("порт занят: его держит zornikd, процесс %1").arg(daemon.Pid());
    QTRY_VERIFY2_WITH_TIMEOUT(second.Log().contains(held), qPrintable(second.Log()), 10'000);
    second.Signal(SIGTERM);
    QCOMPARE(second.Finish(10'000), 0);
  }

  // SIGHUP: the file read again, a unit renamed on the network.
  write("ups2=rack2\n");
  daemon.Signal(SIGHUP);
  QTRY_VERIFY2_WITH_TIMEOUT(daemon.Log().contains(QStringLiteral("перечитан")),
                            qPrintable(daemon.Log()), 10'000);
  QTRY_COMPARE_WITH_TIMEOUT(Run(upsc, {QStringLiteral("-l"), at.mid(1)}),
                            QStringLiteral("main\nrack2\n"), 10'000);

  // SIGTERM: a clean end, STOP last in the journal; every line of the log carries its level.
  daemon.Signal(SIGTERM);
  QCOMPARE(daemon.Finish(10'000), 0);
  for (const QString& line : daemon.Log().split(u'\n', Qt::SkipEmptyParts)) {
    QVERIFY2(line.size() > 3 && line[0] == u'<' && line[2] == u'>', qPrintable(line));
  }
  const JournalRead read = ReadNewest(data.path() / "d", 10);
  QVERIFY(!read.Records.empty());
  QCOMPARE(QString::fromStdString(read.Records.front().Event), QStringLiteral("STOP"));
}

// Whether `ups` on the service's port answers with fresh readings, and how many are logged in to
// it.
bool Fresh(quint16 port, const char* ups) {
  const QString upsc = QStandardPaths::findExecutable(QStringLiteral("upsc"));
  return !Run(upsc, {QStringLiteral("%1@127.0.0.1:%2").arg(QLatin1String(ups)).arg(port),
                     QStringLiteral("ups.status")})
              .isEmpty();
}

int Logins(quint16 port, const char* ups) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(3000)) {
    return -1;
  }
  socket.write(QByteArray("GET NUMLOGINS ") + ups + "\n");
  QByteArray reply;
  while (!reply.endsWith('\n') && socket.waitForReadyRead(3000)) {
    reply += socket.readAll();
  }
  return reply.startsWith("NUMLOGINS") ? reply.split(' ').value(2).trimmed().toInt() : -1;
}

// The settings of a service on COM1 serving the unit at address 1 as "ups" to the user "mon".
std::string PeerSettings(const fs::path& data, quint16 nutPort, const std::string& extra) {
  std::ostringstream s;
  s << "[zornikd]\nport=COM1\ndata=" << data.string() << "\n[units]\nchosen=1\nups1=ups\n"
    << "[nut]\nenabled=true\nlisten=127.0.0.1\nport=" << nutPort << "\nshutdown_wait=10\n"
    << "[nut-user-1]\nname=mon\npassword=secret\n"
    << extra;
  return s.str();
}

void WriteSettings(const fs::path& path, const std::string& text) {
  std::ofstream(path) << text;
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
}

// The outage at 50 times its speed: 14 s on battery, then low and the load dropped, mains back a
// second later. The secondary calls its shutdown once, within its poll time of the low battery:
// not on battery before it, not again on mains.
void TestService::secondaryShutsDownWhenTheUnitIsOnBatteryAndLow() {
  if (Upsmon::Program().isEmpty()) {
    QSKIP("upsmon (Debian's nut-client) is not installed: scripts/deps.sh installs it");
  }
  ConfigHome home;
  TempDir folder;
  auto sim = StartListening("COM1", {"--scenario", "outage", "--speed", "50"});
  QVERIFY(sim != nullptr);
  const quint16 port = FreePort();
  const quint16 metrics = FreePort();
  const fs::path config = folder.path() / "zornikd.ini";
  WriteSettings(config,
                PeerSettings(folder.path() / "data", port,
                             "[metrics]\nenabled=true\nport=" + std::to_string(metrics) + "\n"));
  Daemon daemon(QString::fromStdString(config.string()));
  QTRY_VERIFY_WITH_TIMEOUT(Fresh(port, "ups"), 10'000);
  // The outage as Prometheus scrapes it: on battery, no mains.
  const QByteArray page = Scrape(metrics);
  QVERIFY2(page.contains("flag=\"on_battery\"} 1") && page.contains("flag=\"mains\"} 0"),
           page.constData());
  Upsmon upsmon(folder.path() / "upsmon", port, "ups");
  QTRY_VERIFY2_WITH_TIMEOUT(!upsmon.Calls().empty(), qPrintable(upsmon.Log()), 30'000);
  // The journal has the low battery once its news is drained (at most a tick after the reply the
  // network saw), so the call may come a little before its record.
  QTRY_VERIFY2_WITH_TIMEOUT(EventTime(folder.path() / "data", "BATTERY_LOW") > 0,
                            qPrintable(daemon.Log() + upsmon.Log()), 5000);
  const double low = EventTime(folder.path() / "data", "BATTERY_LOW");
  const double call = upsmon.Calls().front();
  QVERIFY2(call > low - 1.5 && call - low < 4.0,
           qPrintable(QStringLiteral("%1 s after the low battery").arg(call - low)));
  QTRY_VERIFY_WITH_TIMEOUT(EventTime(folder.path() / "data", "MAINS_BACK") > 0, 10'000);
  QTest::qWait(3000);  // polls on mains
  QCOMPARE(upsmon.Calls().size(), 1U);
}

// The outage at 4 times its speed. This host's shutdown (after 1 s on battery, a 1 s countdown)
// sets FSD: the secondary calls its shutdown once, after that start and long before the battery is
// low, and this host's own program runs only once the secondary has gone (or 10 s later).
void TestService::secondaryShutsDownOnThisHostsShutdownFirst() {
  if (Upsmon::Program().isEmpty()) {
    QSKIP("upsmon (Debian's nut-client) is not installed: scripts/deps.sh installs it");
  }
  ConfigHome home;
  TempDir folder;
  auto sim = StartListening("COM1", {"--scenario", "outage", "--speed", "4"});
  QVERIFY(sim != nullptr);
  const fs::path ours = folder.path() / "ours.sh";
  std::ofstream(ours) << "#!/bin/sh\ndate +%s.%N >> '" << (folder.path() / "ours").string()
                      << "'\n";
  fs::permissions(ours, fs::perms::owner_all);
  const quint16 port = FreePort();
  const fs::path config = folder.path() / "zornikd.ini";
  WriteSettings(config, PeerSettings(folder.path() / "data", port,
                                     "[shutdown]\nenabled=true\non_battery=1\ncountdown=1\n"
                                     "program=" +
                                         ours.string() + "\n"));
  Daemon daemon(QString::fromStdString(config.string()));
  QTRY_VERIFY_WITH_TIMEOUT(Fresh(port, "ups"), 10'000);
  Upsmon upsmon(folder.path() / "upsmon", port, "ups");
  // Logged in while the mains are still there (they fail 2.5 s after the start).
  QTRY_COMPARE_WITH_TIMEOUT(Logins(port, "ups"), 1, 5000);
  QTRY_VERIFY2_WITH_TIMEOUT(fs::exists(folder.path() / "ours"), qPrintable(daemon.Log()), 30'000);
  const double started = EventTime(folder.path() / "data", "SHUTDOWN_STARTED");
  QVERIFY2(started > 0, qPrintable(daemon.Log()));
  // The secondary logs out before it runs its command: ours may run before that call is made.
  QTRY_VERIFY2_WITH_TIMEOUT(!upsmon.Calls().empty(), qPrintable(upsmon.Log()), 10'000);
  QCOMPARE(upsmon.Calls().size(), 1U);
  const double call = upsmon.Calls().front();
  double ourCall = 0;
  std::ifstream(folder.path() / "ours") >> ourCall;
  QVERIFY2(call >= started && call - started < 4.0,
           qPrintable(QStringLiteral("%1 s after the start").arg(call - started)));
  // Ours ran once the secondary had logged out (it does so before it calls its command), not at
  // the end of the 10 s wait.
  QTRY_VERIFY2_WITH_TIMEOUT(daemon.Log().contains(QStringLiteral("Клиенты сети вышли")),
                            qPrintable(daemon.Log()), 5000);
  QVERIFY2(ourCall >= started && ourCall - started < 8.0, qPrintable(daemon.Log()));
  QCOMPARE(EventTime(folder.path() / "data", "BATTERY_LOW"), 0.0);
}

// The times (seconds since the simulator's start) of the requests the unit at `address` was sent
// (one a tick of its poll: the status and the registers by turns), from the simulator's trace.
std::vector<double> RequestTimes(const fs::path& trace, int address) {
  std::vector<double> times;
  std::ifstream in(trace);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "RX %02X ", address);
  for (std::string line; std::getline(in, line);) {
    if (const auto at = line.find(' ');
        at != std::string::npos && line.compare(at + 1, 6, prefix) == 0) {
      times.push_back(std::stod(line.substr(0, at)));
    }
  }
  return times;
}

// Clients that pipeline requests as fast as they are answered (reading every reply), on both
// servers, for several seconds: the chosen unit is still asked on its cadence, no link is lost,
// and another client is answered meanwhile.
void TestService::aFloodOfRequestsNeverDelaysTheLine() {
  ConfigHome home;
  TempDir folder;
  const fs::path trace = folder.path() / "trace";
  auto sim = StartListening("COM1", {"--trace-file", trace.string()});
  QVERIFY(sim != nullptr);
  const quint16 port = FreePort();
  const quint16 metrics = FreePort();
  const fs::path config = folder.path() / "zornikd.ini";
  WriteSettings(config,
                PeerSettings(folder.path() / "data", port,
                             "[metrics]\nenabled=true\nport=" + std::to_string(metrics) + "\n"));
  Daemon daemon(QString::fromStdString(config.string()));
  QTRY_VERIFY_WITH_TIMEOUT(Fresh(port, "ups"), 10'000);
  const std::size_t before = RequestTimes(trace, 1).size();

  QByteArray batch;
  for (int i = 0; i < 500; ++i) {
    batch += "LIST VAR ups\nGET VAR ups ups.status\n";
  }
  std::vector<std::unique_ptr<QTcpSocket>> flood;
  qint64 answered = 0;
  for (int i = 0; i < 4; ++i) {
    auto& socket = flood.emplace_back(std::make_unique<QTcpSocket>());
    socket->connectToHost(QHostAddress::LocalHost, port);
    QObject::connect(socket.get(), &QTcpSocket::readyRead, socket.get(),
                     [s = socket.get(), &answered, &batch] {
                       answered += s->readAll().count('\n');
                       while (s->bytesToWrite() < 64 * batch.size()) {  // 2 MB on the way
                         s->write(batch);
                       }
                     });
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(),
                     [s = socket.get(), &batch] {
                       s->write(batch);
                       s->write(batch);
                     });
  }
  QElapsedTimer since;
  since.start();
  int scrapes = 0;
  while (since.elapsed() < 6000) {
    QTest::qWait(100);
    if (since.elapsed() > 2000 && scrapes == 0) {
      // Another client, asked while the flood goes on, is answered.
      QVERIFY(Fresh(port, "ups"));
      QVERIFY(Scrape(metrics).contains("zornik_up{"));
      ++scrapes;
    }
  }
  flood.clear();

  const std::vector<double> reads = RequestTimes(trace, 1);
  QVERIFY2(reads.size() > before + 4, qPrintable(QString::number(reads.size())));
  double worst = 0;
  for (std::size_t i = before + 1; i < reads.size(); ++i) {
    worst = std::max(worst, std::abs(reads[i] - reads[i - 1] - 0.5));
  }
  qInfo("%lld lines answered in the flood; the chosen unit's requests 500 ms apart within %.0f ms",
        static_cast<long long>(answered), worst * 1000);
  QVERIFY2(answered > 10'000, qPrintable(QString::number(answered)));
  // A flood that held the loop would show as seconds; a loaded machine moves a tick by tens of
  // milliseconds at most.
  QVERIFY2(worst < 0.2, qPrintable(QStringLiteral("%1 ms").arg(worst * 1000)));
  for (const EventRecord& r : ReadNewest(folder.path() / "data", 200).Records) {
    QVERIFY2(r.Event != "LINK_LOST", qPrintable(daemon.Log()));
  }
}

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::TestService)
#include "service_test.moc"
