// network/ owns the servers on the network, run on the caller's Qt event loop: the network UPS
// protocol over TCP (NutServer) and the metrics page over HTTP (MetricsServer). QtCore and
// QtNetwork only; what is said on them comes from serve/.
//
// The listening sockets of one server: one per address, all on one port, and the peer's address
// as the logs and LIST CLIENT show it.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>
#include <memory>
#include <vector>

namespace zornik::network {

class Listeners {
 public:
  // Listens on every address on `port` (0: a free port for the first address, then the same one
  // for the rest): all or none. Any earlier listening stops first. On failure nothing listens and
  // `error` names the address, the port and the reason. `accept` is handed each new connection,
  // its parent set to `owner`.
  bool Listen(const QList<QHostAddress>& addresses, quint16 port, QObject* owner,
              const std::function<void(QTcpSocket*)>& accept, QString& error);
  // The port listened on (0 while not listening).
  quint16 Port() const;
  void Close();

 private:
  std::vector<std::unique_ptr<QTcpServer>> servers_;
};

// The peer's address as text; an IPv4 address carried in IPv6 (::ffff:a.b.c.d) as IPv4.
QString PeerText(const QTcpSocket& socket);
// Whether the peer is this host over its loopback (127.0.0.0/8, ::1, or IPv4's carried in IPv6).
bool PeerIsLocal(const QTcpSocket& socket);

}  // namespace zornik::network
