#include "network/NutServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "serve/NutLine.h"

namespace zornik::network {

namespace {

bool SameWord(std::string_view a, std::string_view b) {
  return std::ranges::equal(
      a, b, [](unsigned char x, unsigned char y) { return std::toupper(x) == std::toupper(y); });
}

// The UPS a LOGIN request names, or empty for any other request.
std::string LoginTarget(std::string_view line) {
  const NutLine split = SplitNutLine(line);
  if (split.Ok() && split.Words.size() == 2 && SameWord(split.Words[0], "LOGIN")) {
    return split.Words[1];
  }
  return {};
}

}  // namespace

struct NutServer::Client {
  QTcpSocket* Socket = nullptr;
  QString Peer;
  std::unique_ptr<NutSession> Session;
  QByteArray Line;        // the line's bytes so far, its end not yet come
  bool Skipping = false;  // the line went over the cap: its bytes are dropped until its end
  bool Closing = false;   // the last reply is on its way; what the client sends is dropped
  std::string LoginUps;   // the UPS this client is logged in to (empty: none)
  QTimer Idle;
};

NutServer::NutServer(const NutSetup& setup, NutServerLimits limits, QObject* parent)
    : QObject(parent), setup_(setup), limits_(limits) {}

NutServer::~NutServer() {
  const QSignalBlocker quiet(this);  // the sessions end without telling anyone
  Close();
}

bool NutServer::Listen(const QList<QHostAddress>& addresses, quint16 port, QString& error) {
  return listeners_.Listen(
      addresses, port, this, [this](QTcpSocket* socket) { Accept(socket); }, error);
}

void NutServer::Close() {
  listeners_.Close();
  while (!clients_.empty()) {
    Drop(clients_.begin()->first);
  }
}

void NutServer::Accept(QTcpSocket* socket) {
  const QString peer = PeerText(*socket);
  if (Clients() >= limits_.MaxClients) {
    socket->abort();
    socket->deleteLater();
    if (!warnedFull_) {
      warnedFull_ = true;
      emit Warning(QStringLiteral("Network UPS server: refused a client from %1: %2 clients "
                                  "connected already (further refusals not logged until one "
                                  "goes)")
                       .arg(peer)
                       .arg(limits_.MaxClients));
    }
    return;
  }
  warnedFull_ = false;
  auto client = std::make_unique<Client>();
  client->Socket = socket;
  client->Peer = peer;
  client->Session = std::make_unique<NutSession>(setup_, logins_, peer.toStdString());
  client->Idle.setSingleShot(true);
  client->Idle.setInterval(limits_.IdleMs);
  connect(&client->Idle, &QTimer::timeout, this, [this, socket] { Drop(socket); });
  connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
    if (auto it = clients_.find(socket); it != clients_.end()) {
      Read(*it->second);
    }
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, socket] { Drop(socket); });
  client->Idle.start();
  Client& added = *clients_.emplace(socket, std::move(client)).first->second;
  if (socket->bytesAvailable() > 0) {
    Read(added);
  }
}

void NutServer::Read(Client& client) {
  QTcpSocket* socket = client.Socket;
  while (socket->bytesAvailable() > 0) {
    const QByteArray chunk = socket->read(16 * 1024);
    if (client.Closing) {
      continue;
    }
    qsizetype from = 0;
    while (from < chunk.size()) {
      const qsizetype end = chunk.indexOf('\n', from);
      const qsizetype stop = end < 0 ? chunk.size() : end;
      if (!client.Skipping) {
        // A line of the longest length may still carry its '\r' before the '\n'.
        if (client.Line.size() + (stop - from) > static_cast<qsizetype>(kNutLineCap) + 1) {
          client.Line.clear();
          client.Skipping = true;
          socket->write("ERR INVALID-ARGUMENT\n");
        } else {
          client.Line.append(chunk.constData() + from, stop - from);
        }
      }
      if (end < 0) {
        break;
      }
      from = end + 1;
      if (client.Skipping) {
        client.Skipping = false;
        client.Idle.start();
        continue;
      }
      const QByteArray line = std::exchange(client.Line, {});
      if (!Answer(client, line)) {
        return;  // the client is gone, or closing
      }
    }
  }
}

bool NutServer::Answer(Client& client, const QByteArray& line) {
  QTcpSocket* socket = client.Socket;
  client.Idle.start();
  std::string_view text(line.constData(), static_cast<std::size_t>(line.size()));
  if (text.ends_with('\r')) {
    text.remove_suffix(1);
  }
  // Whether a login began or ended shows in the count of its UPS.
  const std::string ups = client.LoginUps.empty() ? LoginTarget(text) : client.LoginUps;
  const int before = ups.empty() ? 0 : logins_.Count(ups);
  const NutReply reply = client.Session->Answer(text);
  const int after = ups.empty() ? 0 : logins_.Count(ups);
  if (after != before) {
    client.LoginUps = after > before ? ups : std::string();
  }
  socket->write(reply.Text.data(), static_cast<qint64>(reply.Text.size()));

  if (!reply.ForcedShutdownOf.empty()) {
    emit ForcedShutdownAsked(QString::fromStdString(reply.ForcedShutdownOf));
  }
  if (after != before) {
    emit LoginsChanged();
  }
  if (!clients_.contains(socket)) {
    return false;  // a slot closed the server
  }
  if (reply.Close) {
    client.Closing = true;
    client.Idle.start();  // a client that leaves the last reply untaken still goes in time
    End(client);
    socket->disconnectFromHost();  // after the reply; may drop the client at once
    return false;
  }
  if (socket->bytesToWrite() > limits_.MaxPendingBytes) {
    socket->flush();  // what the system takes now, without waiting
    if (const qint64 pending = socket->bytesToWrite(); pending > limits_.MaxPendingBytes) {
      const QString peer = client.Peer;
      Drop(socket);
      emit Warning(QStringLiteral("Network UPS server: disconnected the client at %1: it left "
                                  "%2 bytes of replies untaken")
                       .arg(peer)
                       .arg(pending));
      return false;
    }
  }
  return true;
}

void NutServer::End(Client& client) {
  if (client.LoginUps.empty()) {
    client.Session->End();
    return;
  }
  const std::string ups = std::exchange(client.LoginUps, {});
  const int before = logins_.Count(ups);
  client.Session->End();
  if (logins_.Count(ups) != before) {
    emit LoginsChanged();
  }
}

void NutServer::Drop(QTcpSocket* socket) {
  const auto it = clients_.find(socket);
  if (it == clients_.end()) {
    return;
  }
  const std::unique_ptr<Client> client = std::move(it->second);
  clients_.erase(it);
  client->Idle.stop();
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  End(*client);
}

}  // namespace zornik::network
