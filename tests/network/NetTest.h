// What the network servers' tests share: the units served, and a client on a real socket driven
// by the event loop (the servers run on the same thread, so nothing here blocks it).
#pragma once

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <vector>

#include "serve/ServedUnit.h"

namespace zornik::test {

inline constexpr int kWaitMs = 10'000;  // a bound on waits that should end at once

// Runs the event loop until `done` holds or `ms` have passed; whether it holds. Unlike
// QTest::qWaitFor, which sleeps 10 ms between its looks, the loop goes on at once with what the
// servers hand to their next pass, so a conversation of many passes runs at its real speed.
template <class Done>
bool Until(Done done, int ms = kWaitMs) {
  if (done()) {
    return true;
  }
  QEventLoop loop;
  QTimer look;
  look.setTimerType(Qt::PreciseTimer);
  look.setInterval(1);
  bool held = false;
  QObject::connect(&look, &QTimer::timeout, &loop, [&] {
    if (done()) {
      held = true;
      loop.quit();
    }
  });
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  look.start();
  loop.exec();
  return held || done();
}

// rack3 answering on battery, half charged; zornik stale.
inline std::vector<ServedUnit> TestUnits() {
  ServedUnit rack;
  rack.Name = "rack3";
  rack.Description = "Rack 3";
  rack.PortIndex = 1;
  rack.Address = 5;
  rack.Stale = false;
  DeviceState s;
  s.BatteryVoltage = 25.5F;
  s.SupplyVoltage = 0.0F;
  s.ChargeCurrent = -1.25F;
  s.ChargePercent = 50.0F;
  s.CapacityAh = 9;
  s.LowBatteryThreshold = 21.0F;
  s.StatusBits = kBitOnBattery;
  rack.Readings = s;
  rack.StatusByte = kStatusLoadConnected;
  ServedUnit stale;
  stale.Name = "zornik";
  stale.Description = "Desk";
  stale.Address = 1;
  stale.Readings = s;
  return {rack, stale};
}

// One client connection, read only when asked.
class Peer {
 public:
  explicit Peer(quint16 port, QHostAddress address = QHostAddress::LocalHost) {
    socket_.connectToHost(address, port);
  }

  bool Connected() {
    return Until([this] { return socket_.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
  }
  // Waits for the server to close the connection (or drop it).
  bool Closed() {
    return Until([this] { return socket_.state() == QAbstractSocket::UnconnectedState; }, kWaitMs);
  }
  void Send(const QByteArray& bytes) { socket_.write(bytes); }

  // Sends `request` and returns the reply: one line, or a whole BEGIN ... END LIST block.
  QByteArray Ask(const QByteArray& request) {
    Send(request);
    QByteArray reply;
    (void)Until(
        [&] {
          reply += socket_.readAll();
          if (!reply.endsWith('\n')) {
            return false;
          }
          return !reply.startsWith("BEGIN LIST") || reply.contains("\nEND LIST");
        },
        kWaitMs);
    return reply;
  }
  // Everything received until the server closes.
  QByteArray UntilClosed() {
    QByteArray all;
    (void)Until(
        [&] {
          all += socket_.readAll();
          return socket_.state() == QAbstractSocket::UnconnectedState;
        },
        kWaitMs);
    return all + socket_.readAll();
  }
  QTcpSocket& Socket() { return socket_; }

 private:
  QTcpSocket socket_;
};

}  // namespace zornik::test
