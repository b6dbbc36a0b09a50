// The metrics page over HTTP/1.x, on the caller's event loop: GET or HEAD of /metrics answered
// with the page made at that moment, one request per connection, closed after the reply. No
// framework, no keep-alive, no timestamps. What protects it from a client: a cap on the request's
// head and on the time a connection may take; at the cap on the connections at once (and on those
// from one address beyond this host) the one that has gone longest without a whole request head
// makes room.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "network/Listeners.h"

class QTcpSocket;

namespace zornik::network {

// The metrics port when none is set: the exporters' port list has no free number left in
// 9100-9999 and goes on past 10000; this one is to be entered there.
inline constexpr quint16 kDefaultMetricsPort = 10187;

// The longest request head taken, its ending blank line included; longer ones are answered 431.
inline constexpr qsizetype kMetricsHeadCap = 8 * 1024;

struct MetricsServerLimits {
  // At this many connections a newcomer takes the place of the one that has gone longest without
  // a whole request head; when every one has its reply on the way, it is accepted and closed at
  // once, sent nothing.
  int MaxConnections = 16;
  int MaxPerAddress = 4;    // the same from one address that is not this host's loopback
  int DeadlineMs = 10'000;  // from the connection to the reply taken; then it is closed
};

class MetricsServer : public QObject {
  Q_OBJECT

 public:
  // `page` makes the page's text, on this thread, for each GET.
  explicit MetricsServer(std::function<std::string()> page, QObject* parent = nullptr,
                         MetricsServerLimits limits = {});
  ~MetricsServer() override;

  // As NutServer::Listen: each address on one port, all or none.
  bool Listen(const QList<QHostAddress>& addresses, quint16 port, QString& error);
  quint16 ServerPort() const { return listeners_.Port(); }
  // Stops listening and closes every connection.
  void Close();

  int Connections() const { return static_cast<int>(connections_.size()); }

 private:
  struct Connection;
  void Accept(QTcpSocket* socket);
  void Read(Connection& connection);
  // The whole reply to a request's head (without its ending blank line).
  QByteArray Reply(const QByteArray& head) const;
  Connection* Find(std::uint64_t id);
  // Closes the connection at once and forgets it; it is freed after the call that uses it.
  void Drop(Connection& connection);

  std::function<std::string()> page_;
  MetricsServerLimits limits_;
  Listeners listeners_;
  QElapsedTimer clock_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
  std::vector<std::unique_ptr<Connection>> gone_;  // closed, freed on the next pass of the loop
};

}  // namespace zornik::network
