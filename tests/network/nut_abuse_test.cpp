// The network UPS server against clients that misbehave on the socket itself: a flood of requests
// written at once and the connection gone before the replies, requests followed by a half-close
// (as `printf ... | socat` and scripts ask), and random byte streams closed or half-closed at
// random points. The server must survive each, answer every line that arrived before the client's
// end, and keep serving the others. Plain POSIX sockets play the clients, so nothing they do waits
// on the event loop the server runs on.
#include <QCoreApplication>
#include <QTest>

#include <memory>
#include <random>
#include <string>

#include "network/NutServer.h"
#include "tests/network/NetTest.h"
#include "tests/network/RawClient.h"

namespace zornik::test {

using network::NutServer;

namespace {

std::unique_ptr<NutServer> Serve() {
  NutSetup setup;
  setup.Units = [] { return TestUnits(); };
  setup.Version = "1.3";
  auto server = std::make_unique<NutServer>(setup);
  QString error;
  if (!server->Listen({QHostAddress::LocalHost}, 0, error)) {
    qWarning("%s", qPrintable(error));
    return nullptr;
  }
  return server;
}

int Lines(const QByteArray& replies) {
  return static_cast<int>(replies.count('\n'));
}

}  // namespace

class NutAbuseTest : public QObject {
  Q_OBJECT

 private slots:
  // 20000 requests in one write, the connection reset before their replies are read: the
  // server's writes fail while it answers. It goes on serving.
  void FloodThenGone() {
    const auto server = Serve();
    QVERIFY(server);
    std::string flood;
    for (int i = 0; i < 20000; ++i) {
      flood += "LIST VAR rack3\n";
    }
    for (int round = 0; round < 5; ++round) {
      RawClient client(server->ServerPort());
      QVERIFY(client.Connected());
      client.Send(flood);
      QTest::qWait(round * 20);  // reset at different points of the answering
      client.Reset();
    }
    QVERIFY(Until([&] { return server->Clients() == 0; }, kWaitMs));
    Peer after(server->ServerPort());
    QCOMPARE(after.Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
  }

  // Requests then a half-close: every request whose line arrived is answered before the close.
  void HalfCloseGetsEveryReply_data() {
    QTest::addColumn<int>("requests");
    QTest::newRow("one") << 1;
    QTest::newRow("five") << 5;
    QTest::newRow("200") << 200;
    QTest::newRow("3000 lists") << -3000;
  }
  void HalfCloseGetsEveryReply() {
    QFETCH(int, requests);
    const auto server = Serve();
    QVERIFY(server);
    const bool lists = requests < 0;
    const int count = lists ? -requests : requests;
    const std::string one = lists ? "LIST UPS\n" : "GET VAR rack3 ups.status\n";
    std::string sent;
    for (int i = 0; i < count; ++i) {
      sent += one;
    }
    for (int round = 0; round < 10; ++round) {
      RawClient client(server->ServerPort());
      QVERIFY(client.Connected());
      QVERIFY(client.Send(sent));
      client.HalfClose();
      const QByteArray got = client.UntilClosed();
      const int perReply = lists ? 4 : 1;
      QCOMPARE(Lines(got), count * perReply);
      QVERIFY(got.endsWith(lists ? "END LIST UPS\n" : "VAR rack3 ups.status \"OB DISCHRG\"\n"));
    }
  }

  // Far more replies than the systems' buffers hold, asked by a client that closes its side and
  // reads only a while later: the server waits with them, reading nothing, and sends them all.
  void HalfCloseAndReadLate() {
    const auto server = Serve();
    QVERIFY(server);
    Peer once(server->ServerPort());
    const int perReply = Lines(once.Ask("LIST VAR rack3\n"));
    QVERIFY(perReply > 10);
    const int count = 10000;  // some 10 MB of replies
    std::string sent;
    for (int i = 0; i < count; ++i) {
      sent += "LIST VAR rack3\n";
    }
    RawClient client(server->ServerPort(), 4096);
    QVERIFY(client.Connected());
    QVERIFY(client.Send(sent));
    client.HalfClose();
    (void)Until([&] { return server->PendingBytes() > 0; });
    QTest::qWait(300);  // the server holds its replies meanwhile
    QVERIFY(server->PendingBytes() > 0);
    QCOMPARE(Lines(client.UntilClosed()), count * perReply);
  }

  // Random byte streams (lines of random words and bytes, over-long ones, no end of line), each
  // ended at a random point by a close, a reset or a half-close. A half-closed client gets a reply
  // for every whole line it sent; the server lives through all and ends with no client.
  void RandomStreams() {
    const auto server = Serve();
    QVERIFY(server);
    std::mt19937 random(20261218);
    const std::vector<std::string> words = {"VER",
                                            "NETVER",
                                            "LIST UPS",
                                            "LIST VAR rack3",
                                            "GET VAR rack3 ups.status",
                                            "LOGOUT",
                                            "USERNAME",
                                            "LOGIN",
                                            "\"",
                                            "\\",
                                            "LIST VAR",
                                            "HELP",
                                            "STARTTLS",
                                            "FSD rack3",
                                            "GET UPSDESC zornik"};
    for (int round = 0; round < 60; ++round) {
      std::string stream;
      int lines = 0;
      bool logout = false;
      const int parts = std::uniform_int_distribution<int>(0, 40)(random);
      for (int p = 0; p < parts; ++p) {
        switch (std::uniform_int_distribution<int>(0, 5)(random)) {
          case 0: {
            std::string bytes(std::uniform_int_distribution<std::size_t>(1, 700)(random), ' ');
            for (char& c : bytes) {
              c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random));
            }
            stream += bytes;
            break;
          }
          case 1:
            stream +=
                std::string(std::uniform_int_distribution<std::size_t>(500, 3000)(random), 'x');
            break;
          default: {
            const std::string& w =
                words[std::uniform_int_distribution<std::size_t>(0, words.size() - 1)(random)];
            stream += w + (random() % 2 == 0 ? "\n" : "\r\n");
            logout = logout || w == "LOGOUT";
          }
        }
      }
      lines = static_cast<int>(std::count(stream.begin(), stream.end(), '\n'));
      RawClient client(server->ServerPort());
      QVERIFY(client.Connected());
      const std::size_t cut = std::uniform_int_distribution<std::size_t>(0, stream.size())(random);
      const int end = std::uniform_int_distribution<int>(0, 2)(random);
      client.Send(end == 2 ? stream : stream.substr(0, cut));
      const QByteArray got = client.End(end);
      if (end == 2 && !logout) {  // a reply line at least for each request line
        QVERIFY2(Lines(got) >= lines, qPrintable(QStringLiteral("round %1: %2 replies, %3 lines")
                                                     .arg(round)
                                                     .arg(Lines(got))
                                                     .arg(lines)));
      }
    }
    QVERIFY(Until([&] { return server->Clients() == 0; }, kWaitMs));
    Peer after(server->ServerPort());
    QCOMPARE(after.Ask("VER\n"), QByteArray("ZORNIK Monitor 1.3\n"));
  }
};

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::NutAbuseTest)
#include "nut_abuse_test.moc"
