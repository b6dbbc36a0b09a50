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

// Lines answered for one client before the others and the line's timers have their turn.
constexpr int kLinesPerPass = 8;
// What is taken from the system for a client at once: a few lines, the longest one whole.
constexpr qint64 kReadChunk = 4096;
static_assert(kReadChunk > static_cast<qint64>(kNutLineCap) + 2);
constexpr std::int64_t kWarningWindowMs = 60'000;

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
  std::uint64_t Id = 0;
  QTcpSocket* Socket = nullptr;
  QString Peer;
  std::unique_ptr<NutSession> Session;
  bool Skipping = false;          // the line went over the cap: its bytes are dropped until its end
  bool Closing = false;           // the last reply is on its way; what the client sends is dropped
  bool Queued = false;            // a later pass for its lines is on the event loop
  bool Gone = false;              // dropped; freed once the call that dropped it has returned
  bool Kept = false;              // the socket's first byte was dealt with already (see Serve)
  std::string LoginUps;           // the UPS this client is logged in to (empty: none)
  std::int64_t QuietSinceMs = 0;  // its last line answered, or its arrival
  QTimer IdleTimer;
};

NutServer::NutServer(const NutSetup& setup, NutServerLimits limits, QObject* parent)
    : QObject(parent),
      setup_(setup),
      limits_(limits),
      warnings_(static_cast<std::size_t>(WarningKind::kCount), LogThrottle(kWarningWindowMs)) {
  clock_.start();
}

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
    Drop(*clients_.begin()->second);
  }
}

qint64 NutServer::PendingBytes() const {
  qint64 pending = 0;
  for (const auto& [id, c] : clients_) {
    pending += c->Socket->bytesToWrite();
  }
  return pending;
}

NutServer::Client* NutServer::Find(std::uint64_t id) {
  const auto it = clients_.find(id);
  return it == clients_.end() ? nullptr : it->second.get();
}

void NutServer::Accept(QTcpSocket* socket) {
  const QString peer = PeerText(*socket);
  std::vector<Seat> seats;
  std::vector<Client*> seated;
  for (const auto& [id, c] : clients_) {
    seats.push_back({c->Peer.toStdString(), !c->LoginUps.empty(), c->QuietSinceMs});
    seated.push_back(c.get());
  }
  const SeatChoice choice = ChooseSeat(seats, peer.toStdString(), PeerIsLocal(*socket),
                                       {limits_.MaxClients, limits_.MaxPerAddress});
  if (choice.What == SeatChoice::Kind::kRefuse) {
    socket->abort();
    socket->deleteLater();
    Warn(WarningKind::kRefused,
         QStringLiteral("Сетевой протокол ИБП: клиент с %1 не принят: все места заняты "
                        "клиентами, вошедшими в систему")
             .arg(peer));
    return;
  }
  if (choice.What == SeatChoice::Kind::kFreeFirst) {
    Client& quiet = *seated[choice.Free];
    Warn(WarningKind::kMadeRoom,
         QStringLiteral("Сетевой протокол ИБП: закрыто соединение с %1, молчавшее дольше всех, "
                        "чтобы принять клиента с %2")
             .arg(quiet.Peer, peer));
    Drop(quiet);
  }
  auto client = std::make_unique<Client>();
  const std::uint64_t id = nextId_++;
  client->Id = id;
  client->Socket = socket;
  client->Peer = peer;
  client->Session = std::make_unique<NutSession>(setup_, logins_, peer.toStdString());
  client->QuietSinceMs = clock_.elapsed();
  client->IdleTimer.setSingleShot(true);
  client->IdleTimer.setInterval(limits_.IdleMs);
  connect(&client->IdleTimer, &QTimer::timeout, this, [this, id] {
    if (Client* c = Find(id)) {
      Idle(*c);
    }
  });
  socket->setReadBufferSize(kReadChunk);
  connect(socket, &QTcpSocket::readyRead, this, [this, id] {
    if (Client* c = Find(id)) {
      Serve(*c);
    }
  });
  // A reply taken: the lines held back for it may go on (on a pass of their own, as this may be
  // said from inside a write).
  connect(socket, &QTcpSocket::bytesWritten, this, [this, id] {
    if (Client* c = Find(id); c != nullptr && c->Socket->bytesToWrite() == 0) {
      Later(*c);
    }
  });
  connect(socket, &QTcpSocket::disconnected, this, [this, id] {
    if (Client* c = Find(id)) {
      Drop(*c);
    }
  });
  client->IdleTimer.start();
  Client& added = *clients_.emplace(id, std::move(client)).first->second;
  if (socket->bytesAvailable() > 0) {
    Serve(added);
  }
}

void NutServer::Serve(Client& client) {
  client.Queued = false;
  QTcpSocket* socket = client.Socket;
  for (int answered = 0; !client.Gone && !client.Closing;) {
    // Replies go out together at the end of a pass, or sooner once they are many. Nothing more is
    // taken from a client that leaves them untaken, and the end of what it sends is not read
    // (which closes the socket) before they are all with the system: a client that sends its
    // requests and closes its side still gets every reply.
    if (socket->bytesToWrite() > kReadChunk && !Flush(client)) {
      return;
    }
    if (answered == kLinesPerPass) {
      if (Flush(client)) {
        Later(client);  // the others and the line's timers first
      }
      return;
    }
    // A line and its end at the longest; the line's '\r' is still within the cap. The last byte
    // dealt with stays in the socket's buffer (Kept) until more is to be read: a socket holding
    // it reads nothing more from the system, so not the client's end while replies wait.
    const qint64 kept = client.Kept ? 1 : 0;
    const QByteArray head = socket->peek(kept + static_cast<qint64>(kNutLineCap) + 2).mid(kept);
    const qsizetype end = head.indexOf('\n');
    if (end < 0) {
      if (!head.isEmpty() &&
          (client.Skipping || head.size() > static_cast<qsizetype>(kNutLineCap) + 1)) {
        socket->skip(kept + head.size() - 1);
        client.Kept = true;
        if (!client.Skipping) {
          // Answered once, like a line, but it does not count as the client being active.
          client.Skipping = true;
          ++answered;
          static constexpr std::string_view kTooLong = "ERR INVALID-ARGUMENT\n";
          if (!Write(client, kTooLong.data(), static_cast<qint64>(kTooLong.size()))) {
            return;
          }
        }
        if (socket->bytesAvailable() > 1) {
          continue;
        }
      }
      if (Flush(client)) {
        if (std::exchange(client.Kept, false)) {
          socket->skip(1);
        }
        Flow(client);  // the line's end has not come yet
      }
      return;
    }
    socket->skip(kept + end);  // the line; its end is kept
    client.Kept = true;
    if (std::exchange(client.Skipping, false)) {
      continue;  // the end of a line over the cap
    }
    ++answered;
    if (!Answer(client, head.left(end))) {
      return;
    }
  }
}

bool NutServer::Flush(Client& client) {
  QTcpSocket* socket = client.Socket;
  if (socket->bytesToWrite() > 0) {
    socket->flush();  // what the system takes now, without waiting
  }
  if (client.Gone) {
    return false;
  }
  Hold(client);
  return socket->bytesToWrite() == 0;  // else bytesWritten goes on
}

bool NutServer::Answer(Client& client, const QByteArray& line) {
  client.IdleTimer.start();
  client.QuietSinceMs = clock_.elapsed();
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
  if (!Write(client, reply.Text.data(), static_cast<qint64>(reply.Text.size()))) {
    return false;
  }
  if (!reply.ForcedShutdownOf.empty()) {
    emit ForcedShutdownAsked(QString::fromStdString(reply.ForcedShutdownOf));
  }
  if (after != before) {
    emit LoginsChanged();
  }
  if (client.Gone) {
    return false;  // a slot closed the server
  }
  if (reply.Close) {
    client.Closing = true;
    client.IdleTimer.start();  // a client that leaves the last reply untaken still goes in time
    End(client);
    if (!client.Gone) {
      client.Socket->disconnectFromHost();  // after the reply; reads nothing more
    }
    return false;
  }
  return true;
}

bool NutServer::Write(Client& client, const char* data, qint64 size) {
  QTcpSocket* socket = client.Socket;
  if (socket->write(data, size) != size) {
    if (!client.Gone) {
      Drop(client);
    }
    return false;
  }
  if (!client.Gone && socket->bytesToWrite() > limits_.MaxPendingBytes) {
    socket->flush();  // what the system takes now, without waiting
    if (const qint64 pending = socket->bytesToWrite();
        !client.Gone && pending > limits_.MaxPendingBytes) {
      Warn(WarningKind::kUntaken,
           QStringLiteral("Сетевой протокол ИБП: клиент с %1 отключён: не забрал %2 байт ответов")
               .arg(client.Peer)
               .arg(pending));
      Drop(client);
    }
  }
  return !client.Gone;
}

void NutServer::Later(Client& client) {
  if (client.Queued || client.Gone) {
    return;
  }
  client.Queued = true;
  QMetaObject::invokeMethod(
      this,
      [this, id = client.Id] {
        if (Client* c = Find(id)) {
          Serve(*c);
        }
      },
      Qt::QueuedConnection);
}

// The socket takes nothing more from the system while its buffer holds as much as it may: at
// least a byte, which may be the start of the next line but never the end of the client's data.
void NutServer::Hold(Client& client) {
  client.Socket->setReadBufferSize(std::max<qint64>(client.Socket->bytesAvailable(), 1));
}

void NutServer::Flow(Client& client) {
  client.Socket->setReadBufferSize(kReadChunk);
}

void NutServer::Idle(Client& client) {
  if (const qint64 pending = client.Socket->bytesToWrite(); pending > 0 && !client.Closing) {
    Warn(WarningKind::kUntaken,
         QStringLiteral("Сетевой протокол ИБП: клиент с %1 отключён: %2 с не забирал ответы "
                        "(%3 байт)")
             .arg(client.Peer)
             .arg(limits_.IdleMs / 1000.0)
             .arg(pending));
  }
  Drop(client);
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

void NutServer::Drop(Client& client) {
  if (client.Gone) {
    return;
  }
  client.Gone = true;
  client.IdleTimer.stop();
  QTcpSocket* socket = client.Socket;
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
  const auto it = clients_.find(client.Id);
  gone_.push_back(std::move(it->second));
  clients_.erase(it);
  if (gone_.size() == 1) {
    QMetaObject::invokeMethod(
        this, [this] { gone_.clear(); }, Qt::QueuedConnection);
  }
  End(client);
}

void NutServer::Warn(WarningKind kind, const QString& text) {
  int held = 0;
  if (!warnings_[static_cast<std::size_t>(kind)].Pass(clock_.elapsed(), held)) {
    return;
  }
  emit Warning(
      held == 0 ? text : text + QStringLiteral(" (и ещё %1 таких с предыдущей записи)").arg(held));
}

}  // namespace zornik::network
