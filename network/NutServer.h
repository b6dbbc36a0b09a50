// The network UPS protocol over TCP: each client's bytes cut into request lines for its NutSession
// and the replies written back, on the caller's event loop. The server says nothing first and
// nothing unasked. What protects it, and the line's time on the same loop, from a client: a few
// lines answered for one client in one pass of the loop; nothing more read from a client while a
// reply waits for it to take it; a cap on a request line, on the replies left untaken and on the
// time a client may stay silent; at the cap on the clients at once (and on those from one address
// beyond this host) the client quiet longest that is not logged in makes room.
#pragma once

#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "network/Listeners.h"
#include "serve/NutSession.h"
#include "serve/Seats.h"

class QTcpSocket;

namespace zornik::network {

// The protocol's registered port.
inline constexpr quint16 kDefaultNutPort = 3493;

struct NutServerLimits {
  // At this many clients a newcomer takes the place of the one quiet longest that is not logged
  // in; when all are logged in it is accepted and closed at once, sent nothing.
  int MaxClients = 32;
  int MaxPerAddress = 8;  // the same from one address that is not this host's loopback
  // A client that sends no request line for this long is disconnected, and so is one that has
  // not taken its replies (nothing more is read from it meanwhile) this long after its last line.
  int IdleMs = 60'000;
  // Replies written but not yet taken by the client; over this it is disconnected at once.
  qint64 MaxPendingBytes = 256 * 1024;
};

class NutServer : public QObject {
  Q_OBJECT

 public:
  // `setup` is copied; its Units function is called on this thread, as requests need it.
  explicit NutServer(const NutSetup& setup, NutServerLimits limits = {}, QObject* parent = nullptr);
  ~NutServer() override;

  // Listens on each address on `port` (0: any free one, the same on all): all or none; any earlier
  // listening stops first. On failure nothing listens and `error` says which address and why.
  bool Listen(const QList<QHostAddress>& addresses, quint16 port, QString& error);
  quint16 ServerPort() const { return listeners_.Port(); }
  // Stops listening and disconnects every client, ending its session.
  void Close();

  // The users from now on: the next login is checked against them (a session already logged in
  // stays).
  void SetUsers(std::vector<NutUser> users) { setup_.Users = std::move(users); }

  const NutLogins& Logins() const { return logins_; }
  int Clients() const { return static_cast<int>(clients_.size()); }
  // The replies written and not yet taken by the clients, in bytes.
  qint64 PendingBytes() const;

 signals:
  // A user who may force the shutdown set FSD on this UPS.
  void ForcedShutdownAsked(QString ups);
  // A login began or ended: a client logged in, logged out, or went (disconnected or dropped).
  void LoginsChanged();
  // For the operator's log, at most one line of a kind a minute (with the count held back): a
  // client refused or closed at the cap, or dropped for its untaken replies. Names the peer's
  // address, never a request's words.
  void Warning(QString text);

 private:
  struct Client;
  enum class WarningKind : std::uint8_t { kRefused, kMadeRoom, kUntaken, kCount };

  void Accept(QTcpSocket* socket);
  Client* Find(std::uint64_t id);
  // Answers the lines that have come, a few at most, then hands the rest to a later pass.
  void Serve(Client& client);
  // Answers one whole line; false once the client is gone or closing.
  bool Answer(Client& client, const QByteArray& line);
  // Writes to the client within its cap; false once it is gone.
  bool Write(Client& client, const char* data, qint64 size);
  void Later(Client& client);
  // Hands the replies to the system and holds the client's reading; whether they all went (false
  // also once the client is gone).
  bool Flush(Client& client);
  // Reads nothing more from the client (so not the end of what it sends) until Flow.
  static void Hold(Client& client);
  static void Flow(Client& client);
  void Idle(Client& client);
  // Disconnects the client at once and forgets it; it is freed after the call that uses it.
  void Drop(Client& client);
  // Ends the client's session; LoginsChanged if that ended a login.
  void End(Client& client);
  void Warn(WarningKind kind, const QString& text);

  NutSetup setup_;
  NutServerLimits limits_;
  NutLogins logins_;
  Listeners listeners_;
  QElapsedTimer clock_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, std::unique_ptr<Client>> clients_;
  std::vector<std::unique_ptr<Client>> gone_;  // dropped, freed on the next pass of the loop
  std::vector<LogThrottle> warnings_;
};

}  // namespace zornik::network
