// The servers as real peers see them: NUT's own client (upsc) against the network UPS server, and
// Prometheus's checker (promtool) on the page fetched from the metrics server. Each tool runs
// as a child process while the event loop goes on serving; without the tool the test is skipped.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <memory>
#include <vector>

#include "network/MetricsServer.h"
#include "network/NutServer.h"
#include "serve/PrometheusPage.h"
#include "tests/network/NetTest.h"

namespace zornik::test {

using network::MetricsServer;
using network::NutServer;

namespace {

// The defaults stand for a run that gave no usable result. RunTool returns them when the tool does
// not start or does not end in time, and -1 matches neither exit code the tests expect, 0 or 1.
struct Run {
  int Exit = -1;
  QByteArray Out;
  QByteArray Err;
};

// Runs `program` to its end without blocking the event loop; `input` on its standard input.
Run RunTool(const QString& program, const QStringList& arguments, const QByteArray& input = {}) {
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForStarted(kWaitMs)) {
    return {};
  }
  process.write(input);
  // The tool sees the end of its standard input only after this. promtool and socat read to that
  // end, and without it would wait for more until the time runs out.
  process.closeWriteChannel();
  // The wait for the tool's end goes through Until because the server it talks to lives in this
  // same thread: a plain waitForFinished here would keep the server from answering, and both sides
  // would wait.
  if (!Until([&] { return process.state() == QProcess::NotRunning; })) {
    process.kill();
    // The killed process is reaped before QProcess is destroyed. What it had written is dropped,
    // so a partial output is never compared.
    process.waitForFinished();
    return {};
  }
  // exitCode() means something only after a normal exit, so a crashed tool is given -1 as well.
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
          process.readAllStandardOutput(), process.readAllStandardError()};
}

}  // namespace

// Each test starts its own server on a free port, so no logins, clients or limits carry over from
// one test to the next.
class PeersTest : public QObject {
  Q_OBJECT

 private slots:
  void Upsc_data() {
    QTest::addColumn<QString>("target");  // before "@127.0.0.1:PORT"; empty for -l
    QTest::addColumn<QString>("variable");
    QTest::addColumn<int>("exit");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("-l") << QString() << QString() << 0 << QByteArray("rack3\nzornik\n")
                        << QByteArray();
    QTest::newRow("one variable") << "rack3"
                                  << "battery.charge" << 0 << QByteArray("50\n") << QByteArray();
    // For a stale unit the server answers ERR DATA-STALE. upsc turns that into its own message on
    // standard error, prints nothing on standard output and exits with 1.
    QTest::newRow("a stale unit") << "zornik"
                                  << "battery.charge" << 1 << QByteArray()
                                  << QByteArray("Error: Data stale\n");
    QTest::newRow("a stale unit's list")
        << "zornik" << QString() << 1 << QByteArray() << QByteArray("Error: Data stale\n");
  }
  void Upsc() {
    QFETCH(QString, target);
    QFETCH(QString, variable);
    QFETCH(int, exit);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QString upsc = QStandardPaths::findExecutable("upsc");
    if (upsc.isEmpty()) {
      QSKIP("upsc is not installed (Debian's nut-client)");
    }
    NutSetup setup;
    setup.Units = [] { return TestUnits(); };
    setup.Version = "1.3";
    NutServer server(setup);
    QString error;
    // Port 0 lets the system choose a free port, so the address for upsc can be put together only
    // after Listen has succeeded.
    QVERIFY2(server.Listen({QHostAddress::LocalHost}, 0, error), qPrintable(error));
    const QString host = QStringLiteral("127.0.0.1:%1").arg(server.ServerPort());
    const QStringList arguments = target.isEmpty()     ? QStringList{"-l", host}
                                  : variable.isEmpty() ? QStringList{target + "@" + host}
                                                       : QStringList{target + "@" + host, variable};
    const Run run = RunTool(upsc, arguments);
    QCOMPARE(run.Exit, exit);
    QCOMPARE(run.Out, out);
    // Only the end is compared. An empty `err` matches whatever was written, so the rows that
    // succeed put no condition on standard error.
    QVERIFY2(run.Err.endsWith(err), run.Err.constData());  // upsc may say more before it
  }

  // Every variable of the unit, as upsc lists them.
  void UpscListsTheUnit() {
    const QString upsc = QStandardPaths::findExecutable("upsc");
    if (upsc.isEmpty()) {
      QSKIP("upsc is not installed (Debian's nut-client)");
    }
    NutSetup setup;
    setup.Units = [] { return TestUnits(); };
    setup.Version = "1.3";
    NutServer server(setup);
    QString error;
    QVERIFY2(server.Listen({QHostAddress::LocalHost}, 0, error), qPrintable(error));
    const Run run = RunTool(upsc, {QStringLiteral("rack3@127.0.0.1:%1").arg(server.ServerPort())});
    QCOMPARE(run.Exit, 0);
    // Whole lines are compared, so "battery.charge: 50" would not be satisfied by 50.0. The order
    // of the lines and the unit's other variables are left open.
    const QList<QByteArray> lines = run.Out.split('\n');
    QVERIFY(lines.contains("battery.charge: 50"));
    QVERIFY(lines.contains("battery.voltage: 25.50"));
    QVERIFY(lines.contains("ups.status: OB DISCHRG"));
    QVERIFY(lines.contains("device.mfr: ZORNIK"));
  }

  // Every place taken by clients that connected and say nothing: upsc makes its room and is
  // answered at once, as often as it asks.
  void UpscServedAtTheCap() {
    const QString upsc = QStandardPaths::findExecutable("upsc");
    if (upsc.isEmpty()) {
      QSKIP("upsc is not installed (Debian's nut-client)");
    }
    NutSetup setup;
    setup.Units = [] { return TestUnits(); };
    network::NutServerLimits limits;
    limits.MaxClients = 8;
    NutServer server(setup, limits);
    QString error;
    QVERIFY2(server.Listen({QHostAddress::LocalHost}, 0, error), qPrintable(error));
    // Holding the peers here keeps their connections open through all the rounds; a destroyed peer
    // would free a place and the cap would no longer be reached.
    std::vector<std::unique_ptr<Peer>> idle;
    for (int i = 0; i < limits.MaxClients; ++i) {
      idle.push_back(std::make_unique<Peer>(server.ServerPort()));
      QVERIFY(idle.back()->Connected());
    }
    // The system can complete a connection before the server has accepted it, so Connected() on
    // the client's side is not enough. Without this wait upsc could arrive while places are still
    // free.
    QVERIFY(Until([&] { return server.Clients() == limits.MaxClients; }));
    // The first round finds all 8 places taken, so one silent client has to go. Later rounds may
    // find the place the previous upsc left.
    for (int round = 0; round < 3; ++round) {
      QElapsedTimer took;
      took.start();
      const Run run = RunTool(
          upsc, {QStringLiteral("rack3@127.0.0.1:%1").arg(server.ServerPort()), "battery.charge"});
      QCOMPARE(run.Out, QByteArray("50\n"));
      // The time includes starting the process, so the bound is wide. It tells an immediate answer
      // from one that waited for some client to leave.
      QVERIFY2(took.elapsed() < 3000, qPrintable(QString::number(took.elapsed())));
    }
  }

  // Requests piped through socat, which closes its side at the end of its input and waits half a
  // second for the rest: every reply arrives, each time.
  void SocatGetsEveryReplyAfterItsEnd() {
    const QString socat = QStandardPaths::findExecutable("socat");
    if (socat.isEmpty()) {
      QSKIP("socat is not installed");
    }
    NutSetup setup;
    setup.Units = [] { return TestUnits(); };
    NutServer server(setup);
    QString error;
    QVERIFY2(server.Listen({QHostAddress::LocalHost}, 0, error), qPrintable(error));
    const QString to = QStringLiteral("TCP:127.0.0.1:%1").arg(server.ServerPort());
    for (int round = 0; round < 10; ++round) {
      // Even rounds send one request with a one-line reply. Odd rounds send five lists of four
      // lines each, so 20 lines must come back after the half-close.
      const QByteArray ask = round % 2 == 0 ? QByteArray("GET VAR rack3 ups.status\n")
                                            : QByteArray("LIST UPS\n").repeated(5);
      const QByteArray want = round % 2 == 0 ? QByteArray("VAR rack3 ups.status \"OB DISCHRG\"\n")
                                             : QByteArray(
                                                   "BEGIN LIST UPS\nUPS rack3 \"Rack 3\"\n"
                                                   "UPS zornik \"Desk\"\nEND LIST UPS\n")
                                                   .repeated(5);
      // "-" joins socat to its standard input and output. RunTool closing that input is what makes
      // socat close its sending side of the connection.
      const Run run = RunTool(socat, {"-", to}, ask);
      QCOMPARE(run.Out, want);
    }
  }

  // The page is fetched over HTTP rather than taken from PrometheusPage directly, so promtool
  // judges the bytes a scraper would receive.
  void PromtoolChecksThePage() {
    const QString promtool = QStandardPaths::findExecutable("promtool");
    if (promtool.isEmpty()) {
      QSKIP("promtool is not installed (Debian's prometheus)");
    }
    MetricsServer server([] {
      ServeCounters counters;
      counters.Units.push_back({1, 5, 1200, {3, 1, 0}});
      return PrometheusPage(TestUnits(), counters, "1.3");
    });
    QString error;
    QVERIFY2(server.Listen({QHostAddress::LocalHost}, 0, error), qPrintable(error));
    Peer peer(server.ServerPort());
    peer.Send("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // The request does not ask for the connection to be closed, so reading until the close relies
    // on the server ending it after its reply.
    const QByteArray reply = peer.UntilClosed();
    // indexOf gives -1 when there is no blank line, which the next check rejects before the offset
    // is used. The 4 added later skips the two CR LF pairs.
    const qsizetype body = reply.indexOf("\r\n\r\n");
    QVERIFY(reply.startsWith("HTTP/1.1 200 OK\r\n") && body > 0);
    const QByteArray page = reply.mid(body + 4);
    // Looking for a metric first makes sure that promtool's silence is about a page that holds
    // some.
    QVERIFY(page.contains("zornik_status{"));
    const Run run = RunTool(promtool, {"check", "metrics"}, page);
    // Exit code 0 alone is not enough: a remark on either stream fails the test too, and is shown
    // as its message.
    QVERIFY2(run.Exit == 0 && run.Out.isEmpty() && run.Err.isEmpty(),
             (run.Out + run.Err).constData());
  }
};

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::PeersTest)
#include "peers_test.moc"
