#include "network/Listeners.h"

namespace zornik::network {

bool Listeners::Listen(const QList<QHostAddress>& addresses, quint16 port, QObject* owner,
                       const std::function<void(QTcpSocket*)>& accept, QString& error) {
  Close();
  if (addresses.isEmpty()) {
    error = QStringLiteral("не задан адрес");
    return false;
  }
  for (const QHostAddress& address : addresses) {
    const quint16 wanted = servers_.empty() ? port : Port();
    auto server = std::make_unique<QTcpServer>();
    if (!server->listen(address, wanted)) {
      error = QStringLiteral("не удалось слушать адрес %1, порт %2: %3")
                  .arg(address.toString())
                  .arg(wanted)
                  .arg(server->errorString());
      Close();
      return false;
    }
    QTcpServer* raw = server.get();
    QObject::connect(raw, &QTcpServer::newConnection, owner, [raw, owner, accept] {
      while (QTcpSocket* socket = raw->nextPendingConnection()) {
        socket->setParent(owner);  // outlives this listener, which Close may delete
        accept(socket);
      }
    });
    servers_.push_back(std::move(server));
  }
  return true;
}

quint16 Listeners::Port() const {
  return servers_.empty() ? 0 : servers_.front()->serverPort();
}

void Listeners::Close() {
  servers_.clear();  // each QTcpServer closes as it is destroyed
}

QString PeerText(const QTcpSocket& socket) {
  const QHostAddress peer = socket.peerAddress();
  if (peer.protocol() == QAbstractSocket::IPv6Protocol) {
    bool mapped = false;
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped) {
      return QHostAddress(v4).toString();
    }
  }
  return peer.toString();
}

bool PeerIsLocal(const QTcpSocket& socket) {
  const QHostAddress peer = socket.peerAddress();
  bool mapped = false;
  const quint32 v4 = peer.toIPv4Address(&mapped);
  return mapped ? QHostAddress(v4).isLoopback() : peer.isLoopback();
}

}  // namespace zornik::network
