// The network UPS protocol over TCP: each client's bytes cut into request lines for its NutSession
// and the replies written back, on the caller's event loop. The server says nothing first and
// nothing unasked. What protects it from a client: a cap on the clients at once, on a request
// line, on the replies a client leaves untaken, and on the time a client may stay silent.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "network/Listeners.h"
#include "serve/NutSession.h"

class QTcpSocket;

namespace zornik::network {

// The protocol's registered port.
inline constexpr quint16 kDefaultNutPort = 3493;

struct NutServerLimits {
  int MaxClients = 32;  // one more is accepted and closed at once, sent nothing
  // A client that sends no request line for this long is disconnected, and so is one that has
  // not taken its last reply (after LOGOUT) this long after it.
  int IdleMs = 60'000;
  // Replies written but not yet taken by the client; over this it is disconnected.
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

 signals:
  // A user who may force the shutdown set FSD on this UPS.
  void ForcedShutdownAsked(QString ups);
  // A login began or ended: a client logged in, logged out, or went (disconnected or dropped).
  void LoginsChanged();
  // For the operator's log: a client refused at the cap, or dropped for its backlog. Names the
  // peer's address, never a request's words.
  void Warning(QString text);

 private:
  struct Client;
  void Accept(QTcpSocket* socket);
  void Read(Client& client);
  // Answers one whole line; false once the client is gone or closing.
  bool Answer(Client& client, const QByteArray& line);
  // Disconnects the client at once and forgets it.
  void Drop(QTcpSocket* socket);
  // Ends the client's session; LoginsChanged if that ended a login.
  void End(Client& client);

  NutSetup setup_;
  NutServerLimits limits_;
  NutLogins logins_;
  Listeners listeners_;
  std::map<QTcpSocket*, std::unique_ptr<Client>> clients_;
  bool warnedFull_ = false;  // a refusal was logged since the clients were last under the cap
};

}  // namespace zornik::network
