// The metrics server on real sockets: each request's reply, status line and headers whole, the
// page made at the moment of the request, and a connection that says nothing closed at the
// deadline.
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <string>

#include "network/MetricsServer.h"
#include "tests/network/NetTest.h"

namespace zornik::test {

using network::MetricsServer;
using network::MetricsServerLimits;

class MetricsServerTest : public QObject {
  Q_OBJECT

 private:
  int pages_ = 0;

  std::unique_ptr<MetricsServer> Serve(MetricsServerLimits limits = {}) {
    auto server = std::make_unique<MetricsServer>(
        [this] { return "zornik_pages " + std::to_string(++pages_) + "\n"; }, nullptr, limits);
    QString error;
    if (!server->Listen({QHostAddress::LocalHost}, 0, error)) {
      qWarning("%s", qPrintable(error));
      return nullptr;
    }
    return server;
  }

 private slots:
  void init() { pages_ = 0; }

  void Replies_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    const QByteArray page = "zornik_pages 1\n";
    const QByteArray ok =
        "HTTP/1.1 200 OK\r\n"
        "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"
        "Content-Length: 15\r\n"
        "Connection: close\r\n\r\n";
    const auto error = [](const QByteArray& status, const QByteArray& extra = {},
                          bool body = true) {
      return "HTTP/1.1 " + status +
             "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
             QByteArray::number(status.size() + 1) + "\r\n" + extra + "Connection: close\r\n\r\n" +
             (body ? status + "\n" : QByteArray());
    };
    QTest::newRow("GET") << QByteArray("GET /metrics HTTP/1.1\r\nHost: ups\r\n\r\n") << ok + page;
    QTest::newRow("GET, query, HTTP/1.0, bare line feeds")
        << QByteArray("GET /metrics?debug=1 HTTP/1.0\nAccept: */*\n\n") << ok + page;
    QTest::newRow("HEAD") << QByteArray("HEAD /metrics HTTP/1.1\r\n\r\n") << ok;
    QTest::newRow("other path") << QByteArray("GET /metrics/x HTTP/1.1\r\n\r\n")
                                << error("404 Not Found");
    QTest::newRow("POST") << QByteArray("POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n")
                          << error("405 Method Not Allowed", "Allow: GET, HEAD\r\n");
    QTest::newRow("no version") << QByteArray("GET /metrics\r\n\r\n") << error("400 Bad Request");
    QTest::newRow("HTTP/2.0") << QByteArray("GET /metrics HTTP/2.0\r\n\r\n")
                              << error("400 Bad Request");
    QTest::newRow("two spaces") << QByteArray("GET  /metrics HTTP/1.1\r\n\r\n")
                                << error("400 Bad Request");
    QTest::newRow("not a method") << QByteArray("G(T /metrics HTTP/1.1\r\n\r\n")
                                  << error("400 Bad Request");
    QTest::newRow("head over 8 KiB")
        << "GET /metrics HTTP/1.1\r\nX: " + QByteArray(8200, 'x') + "\r\n\r\n"
        << error("431 Request Header Fields Too Large");
    QTest::newRow("head over 8 KiB, no end yet")
        << "GET /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'x')
        << error("431 Request Header Fields Too Large");
    // A HEAD gets no body, whatever its answer.
    QTest::newRow("HEAD, other path")
        << QByteArray("HEAD /x HTTP/1.1\r\n\r\n") << error("404 Not Found", {}, false);
    QTest::newRow("HEAD, no version")
        << QByteArray("HEAD /metrics\r\n\r\n") << error("400 Bad Request", {}, false);
    QTest::newRow("HEAD over 8 KiB") << "HEAD /metrics HTTP/1.1\r\nX: " + QByteArray(9000, 'x')
                                     << error("431 Request Header Fields Too Large", {}, false);
  }
  void Replies() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    const auto server = Serve();
    QVERIFY(server);
    Peer peer(server->ServerPort());
    peer.Send(request);
    QCOMPARE(peer.UntilClosed(), reply);
  }

  // Each GET makes the page afresh; a head that comes in pieces is waited for.
  void PageMadeForEachRequest() {
    const auto server = Serve();
    QVERIFY(server);
    Peer first(server->ServerPort());
    first.Send("GET /metrics HTTP/1.1\r\n");
    QTest::qWait(20);
    QCOMPARE(pages_, 0);
    first.Send("\r\n");
    QVERIFY(first.UntilClosed().endsWith("\r\n\r\nzornik_pages 1\n"));
    Peer second(server->ServerPort());
    second.Send("GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(second.UntilClosed().endsWith("\r\n\r\nzornik_pages 2\n"));
  }

  void SilentConnectionClosed() {
    MetricsServerLimits limits;
    limits.DeadlineMs = 300;
    const auto server = Serve(limits);
    QVERIFY(server);
    Peer peer(server->ServerPort());
    QVERIFY(peer.Connected());
    peer.Send("GET /metrics HTTP/1.1\r\n");
    QCOMPARE(peer.UntilClosed(), QByteArray());
    QCOMPARE(server->Connections(), 0);
  }

  // At the cap a scrape takes the place of the connection that has gone longest without a whole
  // request head: connections that trickle bytes never keep the page from its scraper.
  void CapMakesRoomForAScrape() {
    MetricsServerLimits limits;
    limits.MaxConnections = 2;
    const auto server = Serve(limits);
    QVERIFY(server);
    Peer oldest(server->ServerPort());
    QVERIFY(oldest.Connected());
    QVERIFY(QTest::qWaitFor([&] { return server->Connections() == 1; }, kWaitMs));
    Peer younger(server->ServerPort());
    QVERIFY(younger.Connected());
    QVERIFY(QTest::qWaitFor([&] { return server->Connections() == 2; }, kWaitMs));
    oldest.Send("GET /metrics HTTP/1.1\r\n");  // a byte now and then never makes it whole
    younger.Send("G");
    Peer scrape(server->ServerPort());
    scrape.Send("GET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(scrape.UntilClosed().startsWith("HTTP/1.1 200 OK\r\n"));
    QVERIFY(oldest.Closed());
    QCOMPARE(younger.Socket().state(), QAbstractSocket::ConnectedState);
    younger.Send("ET /metrics HTTP/1.1\r\n\r\n");
    QVERIFY(younger.UntilClosed().startsWith("HTTP/1.1 200 OK\r\n"));
  }
};

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::MetricsServerTest)
#include "metrics_server_test.moc"
