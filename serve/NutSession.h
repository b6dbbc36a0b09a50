// One client's conversation in the network UPS protocol: the socket layer hands in each request
// line and sends back the reply; the logins of all sessions are counted in one NutLogins.
//
// What the server answers:
//   VER                      "ZORNIK Monitor <version>"
//   NETVER, PROTVER          "1.3"
//   HELP                     the commands, on one line
//   STARTTLS                 ERR FEATURE-NOT-CONFIGURED
//   LIST UPS | VAR u | RW u | CMD u | CLIENT u | ENUM u v | RANGE u v
//                            BEGIN LIST <the query as sent> ... END LIST <the query as sent>;
//                            RW, CMD, ENUM and RANGE lists are empty (nothing is writable, no
//                            command is offered), ENUM and RANGE for a variable the unit has
//   GET VAR u v | TYPE u v | DESC u v | UPSDESC u | NUMLOGINS u | CMDDESC u c | TRACKING
//                            TRACKING is "OFF": no request is tracked
//   USERNAME, PASSWORD       "OK" once each; the pair is checked when a command needs it
//   LOGIN u                  "OK" for any user of the table with the right password
//   LOGOUT                   "OK Goodbye", and the connection closed
//   PRIMARY u, MASTER u      "OK PRIMARY-GRANTED", "OK MASTER-GRANTED" for a user who may force
//                            the shutdown
//   FSD u                    "OK FSD-SET" for such a user, and the caller told to force it
//   SET, INSTCMD             ERR ACCESS-DENIED but for such a user; then ERR READONLY (SET VAR
//                            of a variable served), ERR VAR-NOT-SUPPORTED or ERR
//                            CMD-NOT-SUPPORTED
// Command and subcommand words are matched in any case; UPS and variable names exactly. A stale
// unit (or one without readings) answers ERR DATA-STALE to what reads its variables: GET VAR, GET
// TYPE, LIST VAR, LIST ENUM, LIST RANGE. A unit whose name is not a plain protocol word is not
// served. A line that does not split (an open quote, a lone backslash, over 512 bytes) is
// answered ERR INVALID-ARGUMENT, an empty one ERR UNKNOWN-COMMAND.
//
// Not thread-safe: the sessions and their NutLogins live on one thread (the socket layer's).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serve/ServedUnit.h"

namespace zornik {

// A user of the protocol. MayFsd: may set the forced shutdown (FSD) and take the primary role.
struct NutUser {
  std::string Name;
  std::string Password;
  bool MayFsd = false;
  friend bool operator==(const NutUser&, const NutUser&) = default;
};

// Who is logged in to which UPS, over all sessions.
class NutLogins {
 public:
  // The sessions logged in to `ups` (GET NUMLOGINS): the shutdown waits for them to log out.
  int Count(std::string_view ups) const;
  // Their client addresses, in the order they logged in (LIST CLIENT).
  std::vector<std::string> Clients(std::string_view ups) const;

 private:
  friend class NutSession;
  std::uint64_t Add(std::string_view ups, std::string_view client);
  void Remove(std::uint64_t id);

  struct Login {
    std::uint64_t Id = 0;
    std::string Ups;
    std::string Client;
  };
  std::vector<Login> logins_;
  std::uint64_t nextId_ = 1;
};

// What every session serves: the users, the units (asked afresh for each request that needs
// them) and the program's version for VER.
struct NutSetup {
  std::vector<NutUser> Users;
  std::function<std::vector<ServedUnit>()> Units;
  std::string Version;
};

struct NutReply {
  std::string Text;    // whole lines of printable ASCII, each ending in "\n"
  bool Close = false;  // close the connection once Text is sent
  // FSD granted: the name of the UPS whose shutdown this host is to force (empty: none).
  std::string ForcedShutdownOf;

  friend bool operator==(const NutReply&, const NutReply&) = default;
};

class NutSession {
 public:
  // `setup` and `logins` outlive the session. `client`: the peer's address for LIST CLIENT (bytes
  // that are not printable ASCII, or spaces, shown as '?').
  NutSession(const NutSetup& setup, NutLogins& logins, std::string_view client);
  // Ends the session.
  ~NutSession();
  NutSession(const NutSession&) = delete;
  NutSession& operator=(const NutSession&) = delete;

  // The reply to one request line (without its line feed). Once the session has ended, an empty
  // text and Close.
  NutReply Answer(std::string_view line);

  // The client is gone (or said LOGOUT): its login, if any, no longer counts. Called by the socket
  // layer on a disconnect; again is harmless.
  void End();
  bool Ended() const { return ended_; }

 private:
  struct Request;
  std::string Get(Request& r);
  std::string List(Request& r);
  std::string Login(Request& r);
  std::string Set(Request& r);
  std::string Instcmd(Request& r);
  NutReply Primary(Request& r);
  const NutUser* Authenticated() const;
  bool MayFsd() const;

  const NutSetup& setup_;
  NutLogins& logins_;
  std::string client_;
  std::optional<std::string> user_;
  std::optional<std::string> password_;
  std::uint64_t loginId_ = 0;  // 0: not logged in
  bool ended_ = false;
};

}  // namespace zornik
