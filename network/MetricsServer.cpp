#include "network/MetricsServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <string_view>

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
  QTcpSocket* Socket = nullptr;
  QByteArray Head;       // the request so far
  bool Replied = false;  // what comes after the head is dropped
  QTimer Deadline;
};

MetricsServer::MetricsServer(std::function<std::string()> page, QObject* parent,
                             MetricsServerLimits limits)
    : QObject(parent), page_(std::move(page)), limits_(limits) {}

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
    Drop(connections_.begin()->first);
  }
}

void MetricsServer::Accept(QTcpSocket* socket) {
  if (Connections() >= limits_.MaxConnections) {
    socket->abort();
    socket->deleteLater();
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->Socket = socket;
  connection->Deadline.setSingleShot(true);
  connect(&connection->Deadline, &QTimer::timeout, this, [this, socket] { Drop(socket); });
  connection->Deadline.start(limits_.DeadlineMs);
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    if (auto it = connections_.find(socket); it != connections_.end()) {
      Read(*it->second);
    }
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
  Connection& added = *connections_.emplace(socket, std::move(connection)).first->second;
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
    reply = Error("431 Request Header Fields Too Large");
  } else {
    return;  // the head goes on
  }
  connection.Replied = true;
  connection.Head.clear();
  socket->write(reply);
  socket->disconnectFromHost();  // once the reply is sent; may drop the connection at once
}

QByteArray MetricsServer::Reply(const QByteArray& head) const {
  qsizetype lineEnd = head.indexOf('\n');
  QByteArray requestLine = lineEnd < 0 ? head : head.left(lineEnd);
  if (requestLine.endsWith('\r')) {
    requestLine.chop(1);
  }
  const QList<QByteArray> words = requestLine.split(' ');
  if (words.size() != 3 || !IsToken(words[0]) || !words[1].startsWith('/') ||
      !(words[2] == "HTTP/1.0" || words[2] == "HTTP/1.1")) {
    return Error("400 Bad Request");
  }
  const QByteArray& method = words[0];
  const bool head_only = method == "HEAD";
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

void MetricsServer::Drop(QTcpSocket* socket) {
  const auto it = connections_.find(socket);
  if (it == connections_.end()) {
    return;
  }
  const std::unique_ptr<Connection> connection = std::move(it->second);
  connections_.erase(it);
  connection->Deadline.stop();
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

}  // namespace zornik::network
