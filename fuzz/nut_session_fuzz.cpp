// One session of the network UPS protocol against request lines from the network.
//
// The input, split at each line feed, is the request lines of one client, fed in order to one
// session (a last line without its line feed too). The server has two units, rack3 answering and
// zornik stale, and two users: admin, who may force the shutdown, and viewer, who may not. Every
// line must split as NutLine says and every reply meet the checks shared with the random-line
// tests (tests/common/NutChecks.h); besides, the reply must fit what the session was told before:
// what needs the admin's rights is granted exactly when the admin's name and password were
// accepted, a stale unit's readings are never served, a list echoes its query, one session holds
// at most one login and none once it has gone, and an ended session answers nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "serve/NutLine.h"
#include "serve/NutSession.h"
#include "serve/ServedUnit.h"
#include "tests/common/NutChecks.h"

namespace zornik::fuzz {
namespace {

std::vector<ServedUnit> Units() {
  DeviceState readings;
  readings.StatusBits = kBitMains | kBitSensor;
  std::vector<ServedUnit> units(2);
  units[0].Name = "rack3";
  units[0].Description = "Rack 3";
  units[0].Stale = false;
  units[0].Readings = readings;
  units[1].Name = "zornik";
  units[1].Address = 2;
  units[1].Readings = readings;  // last read long ago: stale all the same
  return units;
}

const NutSetup& Setup() {
  static const NutSetup setup{
      {{"admin", "secret", true}, {"viewer", "look", false}}, [] { return Units(); }, "1.3"};
  return setup;
}

std::string Upper(std::string word) {
  for (char& c : word) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return word;
}

std::string Joined(const std::vector<std::string>& words, std::size_t from) {
  std::string joined;
  for (std::size_t i = from; i < words.size(); ++i) {
    joined += (i > from ? " " : "") + words[i];
  }
  return joined;
}

// What the session has accepted so far, told by its replies.
struct Told {
  std::optional<std::string> user;
  std::optional<std::string> password;

  bool Admin() const { return user == "admin" && password == "secret"; }
};

int LoginCount(const NutLogins& logins) {
  return logins.Count("rack3") + logins.Count("zornik");
}

void CheckReply(std::string_view line, const NutReply& reply, bool ended, Told& told,
                const NutLogins& logins) {
  const std::string problem = test::NutReplyProblem(reply, ended);
  Require(problem.empty(), problem.c_str());
  Require(LoginCount(logins) <= 1, "one session logged in more than once");
  const NutLine split = SplitNutLine(line);
  if (!split.Ok()) {
    Require(reply.Text == "ERR INVALID-ARGUMENT\n", "a line that does not split is answered");
    return;
  }
  if (split.Words.empty()) {
    Require(reply.Text == "ERR UNKNOWN-COMMAND\n", "an empty line is answered");
    return;
  }
  const std::vector<std::string>& words = split.Words;
  const std::string command = Upper(words[0]);
  if (ended) {
    Require(command == "LOGOUT" && words.size() == 1, "a session ended by another request");
    Require(LoginCount(logins) == 0, "a login outlives its session");
    return;
  }
  if (reply.Text.starts_with("BEGIN LIST ")) {
    Require(command == "LIST", "a list answers another request");
    Require(reply.Text.starts_with("BEGIN LIST " + Joined(words, 1) + "\n"),
            "a list does not echo its query");
  }
  for (const std::string_view stale : {"VAR zornik ", "TYPE zornik "}) {
    Require(!reply.Text.starts_with(stale) &&
                reply.Text.find("\n" + std::string(stale)) == std::string::npos,
            "a stale unit's readings served");
  }
  const bool granted = reply.Text == "OK FSD-SET\n" || reply.Text.ends_with("-GRANTED\n");
  Require(!granted || told.Admin(), "a right granted without the admin's name and password");
  Require(reply.ForcedShutdownOf.empty() || reply.ForcedShutdownOf == "rack3" ||
              reply.ForcedShutdownOf == "zornik",
          "a forced shutdown of no unit served");
  if (command == "FSD" || command == "PRIMARY" || command == "MASTER" || command == "SET" ||
      command == "INSTCMD") {
    Require((reply.Text == "ERR ACCESS-DENIED\n") == !told.Admin(),
            "the admin's rights not told by the name and password accepted");
  }
  if ((command == "USERNAME" || command == "PASSWORD") && reply.Text == "OK\n") {
    std::optional<std::string>& kept = command == "USERNAME" ? told.user : told.password;
    Require(!kept && words.size() == 2, "a name or password accepted twice");
    kept = words[1];
  }
  if (command == "LOGIN" && reply.Text == "OK\n") {
    Require(LoginCount(logins) == 1, "a login accepted and not counted");
  }
}

}  // namespace
}  // namespace zornik::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zornik::fuzz::Require;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  zornik::NutLogins logins;
  {
    zornik::NutSession session(zornik::fuzz::Setup(), logins, "192.0.2.1");
    zornik::fuzz::Told told;
    std::size_t from = 0;
    while (from < input.size()) {
      const std::size_t end = std::min(input.find('\n', from), input.size());
      const std::string_view line = input.substr(from, end - from);
      from = end + 1;
      const std::string problem = zornik::test::NutSplitProblem(line);
      Require(problem.empty(), problem.c_str());
      const bool endedBefore = session.Ended();
      const zornik::NutReply reply = session.Answer(line);
      if (endedBefore) {
        Require(reply.Text.empty() && reply.Close && reply.ForcedShutdownOf.empty(),
                "an ended session answers");
        continue;
      }
      zornik::fuzz::CheckReply(line, reply, session.Ended(), told, logins);
    }
  }
  Require(logins.Count("rack3") + logins.Count("zornik") == 0, "a login outlives its session");
  return 0;
}
