#include "serve/NutSession.h"

#include <algorithm>
#include <initializer_list>

#include "serve/NutLine.h"
#include "serve/NutVariables.h"

namespace zornik {

namespace {

constexpr std::string_view kProtocolVersion = "1.3";

std::string Upper(std::string_view word) {
  std::string upper(word);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return upper;
}

std::string Err(std::string_view message) {
  return "ERR " + std::string(message) + "\n";
}

// Compares all of both texts whatever differs first: the time taken tells nothing of a password.
bool SameSecret(std::string_view a, std::string_view b) {
  unsigned difference = a.size() == b.size() ? 0U : 1U;
  const std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= static_cast<unsigned>(x ^ y);
  }
  return difference == 0;
}

std::string Joined(const std::vector<std::string>& words, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < words.size(); ++i) {
    if (i > from) {
      joined += ' ';
    }
    joined += words[i];
  }
  return joined;
}

}  // namespace

int NutLogins::Count(std::string_view ups) const {
  return static_cast<int>(std::count_if(logins_.begin(), logins_.end(),
                                        [ups](const Login& l) { return l.Ups == ups; }));
}

std::vector<std::string> NutLogins::Clients(std::string_view ups) const {
  std::vector<std::string> clients;
  for (const Login& l : logins_) {
    if (l.Ups == ups) {
      clients.push_back(l.Client);
    }
  }
  return clients;
}

std::uint64_t NutLogins::Add(std::string_view ups, std::string_view client) {
  const std::uint64_t id = nextId_++;
  logins_.push_back({id, std::string(ups), std::string(client)});
  return id;
}

void NutLogins::Remove(std::uint64_t id) {
  std::erase_if(logins_, [id](const Login& l) { return l.Id == id; });
}

// One request: its words, and the units, asked for once when first needed.
struct NutSession::Request {
  const NutSetup& setup;
  std::vector<std::string> words;
  std::optional<std::vector<ServedUnit>> units;

  std::size_t Count() const { return words.size(); }
  std::string Word(std::size_t i) const { return Upper(words[i]); }

  const std::vector<ServedUnit>& Units() {
    if (!units) {
      units = setup.Units ? setup.Units() : std::vector<ServedUnit>();
      std::erase_if(*units, [](const ServedUnit& u) { return !IsNutName(u.Name); });
    }
    return *units;
  }
  // The unit named by word i, or nullptr.
  const ServedUnit* Unit(std::size_t i) {
    for (const ServedUnit& u : Units()) {
      if (u.Name == words[i]) {
        return &u;
      }
    }
    return nullptr;
  }
  // The query as sent, for BEGIN LIST and END LIST.
  std::string Query() const { return Joined(words, 1); }
  // The unit a subcommand is about (word 2): word 1 is one of `oneName` (nothing more follows)
  // or `twoNames` (a variable follows). Nullptr with the error to answer otherwise.
  const ServedUnit* Subject(std::initializer_list<std::string_view> oneName,
                            std::initializer_list<std::string_view> twoNames, std::string& error) {
    const std::string what = Word(1);
    const auto among = [&what](std::initializer_list<std::string_view> names) {
      return std::find(names.begin(), names.end(), what) != names.end();
    };
    const bool withVariable = among(twoNames);
    if ((!withVariable && !among(oneName)) || Count() != (withVariable ? 4U : 3U)) {
      error = "INVALID-ARGUMENT";
      return nullptr;
    }
    const ServedUnit* unit = Unit(2);
    if (unit == nullptr) {
      error = "UNKNOWN-UPS";
    }
    return unit;
  }
};

NutSession::NutSession(const NutSetup& setup, NutLogins& logins, std::string_view client)
    : setup_(setup), logins_(logins), client_(client) {
  for (char& c : client_) {
    if (c <= 0x20 || c >= 0x7F) {
      c = '?';
    }
  }
  if (client_.empty()) {
    client_ = "?";
  }
}

NutSession::~NutSession() {
  End();
}

void NutSession::End() {
  if (loginId_ != 0) {
    logins_.Remove(loginId_);
    loginId_ = 0;
  }
  ended_ = true;
}

const NutUser* NutSession::Authenticated() const {
  if (!user_ || !password_) {
    return nullptr;
  }
  for (const NutUser& u : setup_.Users) {
    if (u.Name == *user_) {
      return SameSecret(u.Password, *password_) ? &u : nullptr;
    }
  }
  return nullptr;
}

bool NutSession::MayFsd() const {
  const NutUser* user = Authenticated();
  return user != nullptr && user->MayFsd;
}

NutReply NutSession::Answer(std::string_view line) {
  if (ended_) {
    return {"", true, ""};
  }
  NutLine split = SplitNutLine(line);
  if (!split.Ok()) {
    return {Err("INVALID-ARGUMENT"), false, ""};
  }
  Request r{setup_, std::move(split.Words), std::nullopt};
  if (r.Count() == 0) {
    return {Err("UNKNOWN-COMMAND"), false, ""};
  }
  const std::string command = r.Word(0);
  const auto alone = [&r](std::string text) {
    return NutReply{r.Count() == 1 ? std::move(text) : Err("INVALID-ARGUMENT"), false, ""};
  };
  if (command == "VER") {
    return alone("ZORNIK Monitor " + setup_.Version + "\n");
  }
  if (command == "NETVER" || command == "PROTVER") {
    return alone(std::string(kProtocolVersion) + "\n");
  }
  if (command == "HELP") {
    return alone(
        "Commands: HELP VER NETVER PROTVER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME PASSWORD "
        "STARTTLS PRIMARY MASTER FSD\n");
  }
  if (command == "STARTTLS") {
    return alone(Err("FEATURE-NOT-CONFIGURED"));
  }
  if (command == "LOGOUT") {
    if (r.Count() != 1) {
      return {Err("INVALID-ARGUMENT"), false, ""};
    }
    End();
    return {"OK Goodbye\n", true, ""};
  }
  if (command == "USERNAME" || command == "PASSWORD") {
    const bool isUser = command == "USERNAME";
    std::optional<std::string>& kept = isUser ? user_ : password_;
    if (r.Count() != 2) {
      return {Err("INVALID-ARGUMENT"), false, ""};
    }
    if (kept) {
      return {Err(isUser ? "ALREADY-SET-USERNAME" : "ALREADY-SET-PASSWORD"), false, ""};
    }
    if (r.words[1].empty()) {
      return {Err(isUser ? "INVALID-USERNAME" : "INVALID-PASSWORD"), false, ""};
    }
    kept = r.words[1];
    return {"OK\n", false, ""};
  }
  if (command == "GET") {
    return {Get(r), false, ""};
  }
  if (command == "LIST") {
    return {List(r), false, ""};
  }
  if (command == "LOGIN") {
    return {Login(r), false, ""};
  }
  if (command == "SET") {
    return {Set(r), false, ""};
  }
  if (command == "INSTCMD") {
    return {Instcmd(r), false, ""};
  }
  if (command == "PRIMARY" || command == "MASTER" || command == "FSD") {
    return Primary(r);
  }
  return {Err("UNKNOWN-COMMAND"), false, ""};
}

std::string NutSession::Get(Request& r) {
  if (r.Count() < 2) {
    return Err("INVALID-ARGUMENT");
  }
  const std::string what = r.Word(1);
  if (what == "TRACKING") {
    return r.Count() == 2 ? "OFF\n" : Err("INVALID-ARGUMENT");
  }
  std::string error;
  const ServedUnit* unit =
      r.Subject({"UPSDESC", "NUMLOGINS"}, {"VAR", "TYPE", "DESC", "CMDDESC"}, error);
  if (unit == nullptr) {
    return Err(error);
  }
  const std::string& ups = unit->Name;
  if (what == "UPSDESC") {
    return "UPSDESC " + ups + " " +
           QuoteNut(unit->Description.empty() ? "Unavailable" : unit->Description) + "\n";
  }
  if (what == "NUMLOGINS") {
    return "NUMLOGINS " + ups + " " + std::to_string(logins_.Count(ups)) + "\n";
  }
  const std::string& name = r.words[3];
  if (what == "CMDDESC") {
    return Err("CMD-NOT-SUPPORTED");
  }
  if (what == "DESC") {
    const NutVariableInfo* info = FindNutVariable(name);
    if (info == nullptr) {
      return Err("VAR-NOT-SUPPORTED");
    }
    return "DESC " + ups + " " + name + " " + QuoteNut(info->Description) + "\n";
  }
  if (!Fresh(*unit)) {
    return Err("DATA-STALE");
  }
  for (const NutVariable& v : NutVariables(*unit)) {
    if (v.Name == name) {
      if (what == "VAR") {
        return "VAR " + ups + " " + name + " " + QuoteNut(v.Value) + "\n";
      }
      return "TYPE " + ups + " " + name + " " + std::string(FindNutVariable(name)->Type) + "\n";
    }
  }
  return Err("VAR-NOT-SUPPORTED");
}

std::string NutSession::List(Request& r) {
  if (r.Count() < 2) {
    return Err("INVALID-ARGUMENT");
  }
  const std::string what = r.Word(1);
  const std::string query = r.Query();
  std::string items;
  if (what == "UPS") {
    if (r.Count() != 2) {
      return Err("INVALID-ARGUMENT");
    }
    for (const ServedUnit& u : r.Units()) {
      items += "UPS " + u.Name + " " +
               QuoteNut(u.Description.empty() ? "Unavailable" : u.Description) + "\n";
    }
    return "BEGIN LIST " + query + "\n" + items + "END LIST " + query + "\n";
  }
  std::string error;
  const ServedUnit* unit = r.Subject({"VAR", "RW", "CMD", "CLIENT"}, {"ENUM", "RANGE"}, error);
  if (unit == nullptr) {
    return Err(error);
  }
  const std::string& ups = unit->Name;
  if (what == "CLIENT") {
    for (const std::string& client : logins_.Clients(ups)) {
      items += "CLIENT " + ups + " " + client + "\n";
    }
  } else if (what == "VAR" || what == "ENUM" || what == "RANGE") {
    if (!Fresh(*unit)) {
      return Err("DATA-STALE");
    }
    const std::vector<NutVariable> variables = NutVariables(*unit);
    if (r.Count() == 4) {  // ENUM and RANGE name a variable
      const bool has = std::any_of(variables.begin(), variables.end(),
                                   [&r](const NutVariable& v) { return v.Name == r.words[3]; });
      if (!has) {
        return Err("VAR-NOT-SUPPORTED");
      }
    } else {
      for (const NutVariable& v : variables) {
        items += "VAR " + ups + " " + v.Name + " " + QuoteNut(v.Value) + "\n";
      }
    }
  }
  return "BEGIN LIST " + query + "\n" + items + "END LIST " + query + "\n";
}

std::string NutSession::Login(Request& r) {
  if (r.Count() != 2) {
    return Err("INVALID-ARGUMENT");
  }
  if (loginId_ != 0) {
    return Err("ALREADY-LOGGED-IN");
  }
  if (!user_) {
    return Err("USERNAME-REQUIRED");
  }
  if (!password_) {
    return Err("PASSWORD-REQUIRED");
  }
  if (Authenticated() == nullptr) {
    return Err("ACCESS-DENIED");
  }
  const ServedUnit* unit = r.Unit(1);
  if (unit == nullptr) {
    return Err("UNKNOWN-UPS");
  }
  loginId_ = logins_.Add(unit->Name, client_);
  return "OK\n";
}

std::string NutSession::Set(Request& r) {
  if (!MayFsd()) {
    return Err("ACCESS-DENIED");
  }
  if (r.Count() != 5 || r.Word(1) != "VAR") {
    return Err("INVALID-ARGUMENT");
  }
  if (r.Unit(2) == nullptr) {
    return Err("UNKNOWN-UPS");
  }
  return Err(FindNutVariable(r.words[3]) != nullptr ? "READONLY" : "VAR-NOT-SUPPORTED");
}

std::string NutSession::Instcmd(Request& r) {
  if (!MayFsd()) {
    return Err("ACCESS-DENIED");
  }
  if (r.Count() != 3 && r.Count() != 4) {
    return Err("INVALID-ARGUMENT");
  }
  if (r.Unit(1) == nullptr) {
    return Err("UNKNOWN-UPS");
  }
  return Err("CMD-NOT-SUPPORTED");
}

NutReply NutSession::Primary(Request& r) {
  if (!MayFsd()) {
    return {Err("ACCESS-DENIED"), false, ""};
  }
  if (r.Count() != 2) {
    return {Err("INVALID-ARGUMENT"), false, ""};
  }
  const ServedUnit* unit = r.Unit(1);
  if (unit == nullptr) {
    return {Err("UNKNOWN-UPS"), false, ""};
  }
  const std::string command = r.Word(0);
  if (command == "FSD") {
    return {"OK FSD-SET\n", false, unit->Name};
  }
  return {"OK " + command + "-GRANTED\n", false, ""};
}

}  // namespace zornik
