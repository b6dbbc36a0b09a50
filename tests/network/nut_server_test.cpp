// The network UPS server on real sockets: a client's conversation, logins counted over clients,
// and what keeps a client from hurting the server or the others: the line cap, the client cap,
// the idle drop, the backlog of untaken replies, and listening that fails whole.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include "network/NutServer.h"
#include "tests/network/NetTest.h"

namespace zornik::test {

using network::NutServer;
using network::NutServerLimits;

class NutServerTest : public QObject {
  Q_OBJECT

 private:
  // A server on 127.0.0.1 (or `address`), on a free port.
  std::unique_ptr<NutServer> Serve(NutServerLimits limits = {},
                                   QHostAddress address = QHostAddress::LocalHost) {
    NutSetup setup;
    setup.Users = {{"watcher", "w-secret", false}, {"admin", "a secret", true}};
    setup.Units = [] { return TestUnits(); };
    setup.Version = "1.3";
    auto server = std::make_unique<NutServer>(setup, limits);
    QString error;
    if (!server->Listen({address}, 0, error)) {
      qWarning("%s", qPrintable(error));
      return nullptr;
    }
    return server;
  }

  static void LogIn(Peer& peer, const QByteArray& user, const QByteArray& password) {
    QCOMPARE(peer.Ask("USERNAME " + user + "\n"), QByteArray("OK\n"));
    QCOMPARE(peer.Ask("PASSWORD \"" + password + "\"\n"), QByteArray("OK\n"));
    QCOMPARE(peer.Ask("LOGIN rack3\n"), QByteArray("OK\n"));
  }

 private slots:
  void Conversation() {
    const auto server = Serve();
    QVERIFY(server);
    QSignalSpy logins(server.get(), &NutServer::LoginsChanged);
    QSignalSpy fsd(server.get(), &NutServer::ForcedShutdownAsked);
    Peer peer(server->ServerPort());
    QVERIFY(peer.Connected());

    QCOMPARE(peer.Ask("VER\r\n"), QByteArray("ZORNIK Monitor 1.3\n"));
    QCOMPARE(peer.Ask("LIST UPS\n"),
             QByteArray("BEGIN LIST UPS\nUPS rack3 \"Rack 3\"\nUPS zornik \"Desk\"\n"
                        "END LIST UPS\n"));
    QCOMPARE(peer.Ask("GET VAR rack3 battery.charge\n"),
             QByteArray("VAR rack3 battery.charge \"50\"\n"));
    QCOMPARE(peer.Ask("GET VAR zornik battery.charge\n"), QByteArray("ERR DATA-STALE\n"));
    // Two requests in one write, and one request in two writes.
    QCOMPARE(peer.Ask("NETVER\nGET VAR rack3 ups.status\n"),
             QByteArray("1.3\nVAR rack3 ups.status \"OB DISCHRG\"\n"));
    peer.Send("GET VAR ra");
    QTest::qWait(20);
    QCOMPARE(peer.Ask("ck3 battery.charge\n"), QByteArray("VAR rack3 battery.charge \"50\"\n"));

    LogIn(peer, "admin", "a secret");
    QCOMPARE(logins.count(), 1);
    QCOMPARE(server->Logins().Count("rack3"), 1);
    QCOMPARE(
        peer.Ask("LIST CLIENT rack3\n"),
        QByteArray("BEGIN LIST CLIENT rack3\nCLIENT rack3 127.0.0.1\nEND LIST CLIENT rack3\n"));
    QCOMPARE(peer.Ask("FSD rack3\n"), QByteArray("OK FSD-SET\n"));
    QCOMPARE(fsd.count(), 1);
    QCOMPARE(fsd.at(0).at(0).toString(), QString("rack3"));

    peer.Send("LOGOUT\nVER\n");  // nothing after LOGOUT is answered
    QCOMPARE(peer.UntilClosed(), QByteArray("OK Goodbye\n"));
    QCOMPARE(logins.count(), 2);
    QCOMPARE(server->Logins().Count("rack3"), 0);
    QVERIFY(Until([&] { return server->Clients() == 0; }, kWaitMs));
  }

  // Listening on any address: an IPv4 client may come in as ::ffff:127.0.0.1, shown as IPv4.
  void LoginsOverClients() {
    const auto server = Serve({}, QHostAddress::Any);
    QVERIFY(server);
    QSignalSpy logins(server.get(), &NutServer::LoginsChanged);
    Peer first(server->ServerPort());
    Peer second(server->ServerPort());
    QVERIFY(first.Connected());
    QVERIFY(second.Connected());
    LogIn(first, "watcher", "w-secret");
    LogIn(second, "admin", "a secret");
    QCOMPARE(first.Ask("GET NUMLOGINS rack3\n"), QByteArray("NUMLOGINS rack3 2\n"));
    QCOMPARE(second.Ask("LIST CLIENT rack3\n"),
             QByteArray("BEGIN LIST CLIENT rack3\nCLIENT rack3 127.0.0.1\nCLIENT rack3 127.0.0.1\n"
                        "END LIST CLIENT rack3\n"));
    QCOMPARE(logins.count(), 2);

    first.Socket().abort();  // gone without LOGOUT
    QVERIFY(Until([&] { return logins.count() == 3; }, kWaitMs));
    QCOMPARE(server->Logins().Count("rack3"), 1);
    server->Close();  // the last login ends with the server
    QCOMPARE(logins.count(), 4);
    QCOMPARE(server->Logins().Count("rack3"), 0);
    QCOMPARE(server->Clients(), 0);
    QVERIFY(second.Closed());
  }

  void LineCap_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray longest(512, 'A');
    QTest::newRow("512 bytes") << longest + "\n" << QByteArray("ERR UNKNOWN-COMMAND\n");
    QTest::newRow("512 bytes and CR") << longest + "\r\n" << QByteArray("ERR UNKNOWN-COMMAND\n");
    QTest::newRow("513 bytes") << longest + "A\n" << QByteArray("ERR INVALID-ARGUMENT\n");
    QTest::newRow("1 MiB, then a request")
        << QByteArray(1 << 20, 'B') + "\nVER\n"
        << QByteArray("ERR INVALID-ARGUMENT\nZORNIK Monitor 1.3\n");
  }
  void LineCap() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, reply);
    const auto server = Serve();
    QVERIFY(server);
    Peer peer(server->ServerPort());
    QVERIFY(peer.Connected());
    peer.Send(sent);
    QByteArray got;
    (void)Until(
        [&] {
          got += peer.Socket().readAll();
          return got.size() >= reply.size();
        },
        kWaitMs);
    QTest::qWait(50);  // nothing more comes
    QCOMPARE(got + peer.Socket().readAll(), reply);
  }

  // At the cap a newcomer takes the place of the client quiet longest that has not logged in; a
  // logged-in one is never closed for it, and when every one is logged in the newcomer is refused.
  void CapMakesRoom() {
    NutServerLimits limits;
    limits.MaxClients = 3;
    const auto server = Serve(limits);
    QVERIFY(server);
    QSignalSpy warnings(server.get(), &NutServer::Warning);
    Peer monitor(server->ServerPort());
    LogIn(monitor, "watcher", "w-secret");
    auto quiet = std::make_unique<Peer>(server->ServerPort());
    QCOMPARE(quiet->Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
    auto chatty = std::make_unique<Peer>(server->ServerPort());
    QCOMPARE(chatty->Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
    QTest::qWait(20);
    QCOMPARE(monitor.Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));  // quiet less than both

    Peer newcomer(server->ServerPort());
    QCOMPARE(newcomer.Ask("GET VAR rack3 battery.charge\n"),
             QByteArray("VAR rack3 battery.charge \"50\"\n"));
    QVERIFY(quiet->Closed());
    QCOMPARE(chatty->Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
    QCOMPARE(server->Logins().Count("rack3"), 1);
    QCOMPARE(warnings.count(), 1);
    QVERIFY2(warnings.at(0).at(0).toString().contains("127.0.0.1"),
             qPrintable(warnings.at(0).at(0).toString()));

    // Every client logged in: the next is closed at once, sent nothing.
    LogIn(*chatty, "admin", "a secret");
    LogIn(newcomer, "watcher", "w-secret");
    Peer refused(server->ServerPort());
    QCOMPARE(refused.UntilClosed(), QByteArray());
    QCOMPARE(server->Clients(), 3);
    QCOMPARE(monitor.Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
  }

  void IdleClientDropped() {
    NutServerLimits limits;
    limits.IdleMs = 300;
    const auto server = Serve(limits);
    QVERIFY(server);
    QSignalSpy logins(server.get(), &NutServer::LoginsChanged);
    Peer peer(server->ServerPort());
    QVERIFY(peer.Connected());
    LogIn(peer, "watcher", "w-secret");
    QVERIFY(peer.Closed());
    QCOMPARE(logins.count(), 2);  // the login, and its end with the client
    QCOMPARE(server->Logins().Count("rack3"), 0);
    QCOMPARE(server->Clients(), 0);
  }

  // A client that asks and never reads: nothing more is read from it while a reply waits, so what
  // waits for it stays within a reply or so, however much it sends; it is dropped once it has left
  // its replies untaken for the idle time, and another client is answered all along.
  void UntakenRepliesHoldTheClientBack() {
    NutServerLimits limits;
    limits.IdleMs = 1500;
    const auto server = Serve(limits);
    QVERIFY(server);
    QSignalSpy warnings(server.get(), &NutServer::Warning);
    Peer slow(server->ServerPort());
    Peer other(server->ServerPort());
    QVERIFY(slow.Connected());
    QVERIFY(other.Connected());
    slow.Socket().setReadBufferSize(1024);  // stops taking bytes from the system
    QByteArray batch;
    for (int i = 0; i < 1000; ++i) {
      batch += "LIST VAR rack3\n";
    }
    // Some 10 MB of replies asked for, far past what the systems' buffers and the cap hold.
    for (int i = 0; i < 16 && slow.Socket().state() == QAbstractSocket::ConnectedState; ++i) {
      slow.Send(batch);
      QCOMPARE(other.Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
      QVERIFY2(server->PendingBytes() <= limits.MaxPendingBytes,
               qPrintable(QString::number(server->PendingBytes())));
    }
    // The slow one, reading nothing, would not see its end: the server's count shows it.
    QElapsedTimer waited;
    waited.start();
    while (server->Clients() == 2 && waited.elapsed() < kWaitMs) {
      QCOMPARE(other.Ask("GET VAR rack3 battery.charge\n"),
               QByteArray("VAR rack3 battery.charge \"50\"\n"));
      (void)Until([] { return false; }, 100);
    }
    QCOMPARE(server->Clients(), 1);
    QCOMPARE(warnings.count(), 1);
    const QString warning = warnings.at(0).at(0).toString();
    QVERIFY2(warning.contains("127.0.0.1") && !warning.contains("LIST"), qPrintable(warning));
  }

  // Lines over the cap, each answered with an error, from a client that never reads: their errors
  // are held back like any reply, and such lines do not keep the client from its idle drop.
  void OverLongLinesHoldTheClientBack() {
    NutServerLimits limits;
    limits.IdleMs = 1500;
    const auto server = Serve(limits);
    QVERIFY(server);
    Peer flood(server->ServerPort());
    QVERIFY(flood.Connected());
    flood.Socket().setReadBufferSize(1024);
    const QByteArray line = QByteArray(513, 'A') + "\n";
    QByteArray batch;
    for (int i = 0; i < 2000; ++i) {
      batch += line;
    }
    QElapsedTimer since;
    since.start();
    while (flood.Socket().state() == QAbstractSocket::ConnectedState && since.elapsed() < 8000) {
      if (flood.Socket().bytesToWrite() < 4 * batch.size()) {
        flood.Send(batch);
      }
      QTest::qWait(50);
      QVERIFY2(server->PendingBytes() <= limits.MaxPendingBytes,
               qPrintable(QString::number(server->PendingBytes())));
    }
    QVERIFY(flood.Closed());
    QCOMPARE(server->Clients(), 0);
  }

  void ListenFailsWhole() {
    const auto taken = Serve();
    QVERIFY(taken);
    const quint16 port = taken->ServerPort();
    NutServer server(NutSetup{});
    QString error;
    QVERIFY(!server.Listen({QHostAddress::LocalHost}, port, error));
    QVERIFY2(error.contains("127.0.0.1") && error.contains(QString::number(port)),
             qPrintable(error));
    QCOMPARE(server.ServerPort(), 0);

    // The second address fails (the same one again): the first does not stay listening.
    QVERIFY(!server.Listen({QHostAddress::LocalHost, QHostAddress::LocalHost}, 0, error));
    QCOMPARE(server.ServerPort(), 0);
    QVERIFY(!server.Listen({}, 0, error));
  }
};

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::NutServerTest)
#include "nut_server_test.moc"
