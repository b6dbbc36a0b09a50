#include "network/MetricsServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "serve/Seats.h"

namespace zornik::network {

namespace {

// A status line, the headers every reply has, `extra` headers and the body (left out for HEAD,
// its length still given).
QByteArray Response(const char* status, const QByteArray& contentType, const QByteArray& body,
                    bool withBody, const QByteArray& extra = {}) {
  QByteArray out = "HTTP/1.1 ";
  out += status;
  out += "\r\nContent-Type: " + contentType +
         "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n" + extra +
         "Connection: close\r\n\r\n";
  if (withBody) {
    out += body;
  }
  return out;
}

QByteArray Error(const char* status, bool withBody = true, const QByteArray& extra = {}) {
  return Response(status, "text/plain; charset=utf-8", QByteArray(status) + "\n", withBody, extra);
}

// A method is a token: letters, digits and the few signs HTTP allows.
bool IsToken(const QByteArray& word) {
  static constexpr std::string_view kSigns = "!#$%&'*+-.^_`|~";
  return !word.isEmpty() && std::ranges::all_of(word, [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return std::isalnum(u) != 0 || kSigns.find(c) != std::string_view::npos;
  });
}

}  // namespace

struct MetricsServer::Connection {
  std::uint64_t Id = 0;
  QTcpSocket* Socket = nullptr;
  QString Peer;
  std::int64_t SinceMs = 0;  // when it came
  QByteArray Head;           // the request so far
  bool Replied = false;      // what comes after the head is dropped
  bool Gone = false;         // closed; freed once the call that closed it has returned
  QTimer Deadline;
};

MetricsServer::MetricsServer(std::function<std::string()> page, QObject* parent,
                             MetricsServerLimits limits)
    : QObject(parent), page_(std::move(page)), limits_(limits) {
  clock_.start();
}

MetricsServer::~MetricsServer() {
  Close();
}

bool MetricsServer::Listen(const QList<QHostAddress>& addresses, quint16 port, QString& error) {
  return listeners_.Listen(
      addresses, port, this, [this](QTcpSocket* socket) { Accept(socket); }, error);
}

void MetricsServer::Close() {
  listeners_.Close();
  while (!connections_.empty()) {
    Drop(*connections_.begin()->second);
  }
}

MetricsServer::Connection* MetricsServer::Find(std::uint64_t id) {
  const auto it = connections_.find(id);
  return it == connections_.end() ? nullptr : it->second.get();
}

void MetricsServer::Accept(QTcpSocket* socket) {
  const QString peer = PeerText(*socket);
  std::vector<Seat> seats;
  std::vector<Connection*> seated;
  for (const auto& [id, c] : connections_) {
    seats.push_back({c->Peer.toStdString(), c->Replied, c->SinceMs});
    seated.push_back(c.get());
  }
  const SeatChoice choice = ChooseSeat(seats, peer.toStdString(), PeerIsLocal(*socket),
                                       {limits_.MaxConnections, limits_.MaxPerAddress});
  if (choice.What == SeatChoice::Kind::kRefuse) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  if (choice.What == SeatChoice::Kind::kFreeFirst) {
    Drop(*seated[choice.Free]);
  }
  auto connection = std::make_unique<Connection>();
  const std::uint64_t id = nextId_++;
  connection->Id = id;
  connection->Socket = socket;
  connection->Peer = peer;
  connection->SinceMs = clock_.elapsed();
  connection->Deadline.setSingleShot(true);
  const auto drop = [this, id] {
    if (Connection* c = Find(id)) {
      Drop(*c);
    }
  };
  connect(&connection->Deadline, &QTimer::timeout, this, drop);
  connection->Deadline.start(limits_.DeadlineMs);
  socket->setReadBufferSize(kMetricsHeadCap + 1);
  connect(socket, &QTcpSocket::readyRead, this, [this, id] {
    if (Connection* c = Find(id)) {
      Read(*c);
    }
  });
  connect(socket, &QTcpSocket::disconnected, this, drop);
  Connection& added = *connections_.emplace(id, std::move(connection)).first->second;
  if (socket->bytesAvailable() > 0) {
    Read(added);
  }
}

void MetricsServer::Read(Connection& connection) {
  QTcpSocket* socket = connection.Socket;
  if (connection.Replied) {
    socket->readAll();
    return;
  }
  // Never more than one byte past the cap is kept.
  connection.Head += socket->read(kMetricsHeadCap + 1 - connection.Head.size());
  socket->readAll();
  // The head ends at its first blank line, "\r\n\r\n" or a bare "\n\n".
  qsizetype end = connection.Head.indexOf("\r\n\r\n");
  qsizetype endLength = 4;
  if (const qsizetype bare = connection.Head.indexOf("\n\n");
      bare >= 0 && (end < 0 || bare < end)) {
    end = bare;
    endLength = 2;
  }
  QByteArray reply;
  if (end >= 0 && end + endLength <= kMetricsHeadCap) {
    reply = Reply(connection.Head.left(end));
  } else if (connection.Head.size() > kMetricsHeadCap || end >= 0) {
    reply = Error("431 Request Header Fields Too Large", !connection.Head.startsWith("HEAD "));
  } else {
    return;  // the head goes on
  }
  connection.Replied = true;
  connection.Head.clear();
  socket->write(reply);
  if (!connection.Gone) {
    socket->disconnectFromHost();  // once the reply is sent; reads nothing more; may close at once
  }
}

QByteArray MetricsServer::Reply(const QByteArray& head) const {
  qsizetype lineEnd = head.indexOf('\n');
  QByteArray requestLine = lineEnd < 0 ? head : head.left(lineEnd);
  if (requestLine.endsWith('\r')) {
    requestLine.chop(1);
  }
  const QList<QByteArray> words = requestLine.split(' ');
  // A HEAD is answered without a body, whatever the answer.
  const bool head_only = words[0] == "HEAD";
  if (words.size() != 3 || !IsToken(words[0]) || !words[1].startsWith('/') ||
      !(words[2] == "HTTP/1.0" || words[2] == "HTTP/1.1")) {
    return Error("400 Bad Request", !head_only);
  }
  const QByteArray& method = words[0];
  if (method != "GET" && !head_only) {
    return Error("405 Method Not Allowed", true, "Allow: GET, HEAD\r\n");
  }
  const qsizetype query = words[1].indexOf('?');
  if ((query < 0 ? words[1] : words[1].left(query)) != "/metrics") {
    return Error("404 Not Found", !head_only);
  }
  const std::string page = page_();
  return Response("200 OK", "text/plain; version=0.0.4; charset=utf-8",
                  QByteArray(page.data(), static_cast<qsizetype>(page.size())), !head_only);
}

void MetricsServer::Drop(Connection& connection) {
  if (connection.Gone) {
    return;
  }
  connection.Gone = true;
  connection.Deadline.stop();
  QTcpSocket* socket = connection.Socket;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  const auto it = connections_.find(connection.Id);
  gone_.push_back(std::move(it->second));
  connections_.erase(it);
  if (gone_.size() == 1) {
    QMetaObject::invokeMethod(
        this, [this] { gone_.clear(); }, Qt::QueuedConnection);
  }
}

}  // namespace zornik::network
