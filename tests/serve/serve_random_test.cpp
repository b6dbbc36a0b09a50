// Random request lines: splitting never fails but as it says, and every reply is whole lines of
// printable ASCII. A fixed seed: the same lines every run.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "serve/NutLine.h"
#include "serve/NutSession.h"
#include "tests/common/NutChecks.h"

namespace zornik::test {
namespace {

constexpr int kLines = 4000;

// Lines of random bytes, of random protocol words, or requests that make sense (now and then
// with a byte changed), up to a little over the cap.
class LineMaker {
 public:
  std::string Next() {
    std::string line;
    switch (random_() % 3) {
      case 0:
        line.resize(random_() % (random_() % 8 == 0 ? kNutLineCap + 40 : 40));
        for (char& c : line) {
          c = static_cast<char>(random_() % 256);
        }
        break;
      case 1:
        for (std::uint32_t n = 1 + random_() % 5; n > 0; --n) {
          line += kWords[random_() % kWords.size()];
          line += random_() % 4 == 0 ? "\t" : " ";
        }
        break;
      default:
        line = kRequests[random_() % kRequests.size()];
        if (random_() % 3 == 0) {
          line[random_() % line.size()] = static_cast<char>(random_() % 256);
        }
    }
    return line;
  }

 private:
  static constexpr std::array<const char*, 20> kWords{
      "GET",    "LIST",  "VAR",      "TYPE",    "DESC",       "UPS",           "CLIENT",
      "ENUM",   "LOGIN", "USERNAME", "admin",   "secret",     "FSD",           "rack3",
      "zornik", "\"",    "\\",       "\"a b\"", "ups.status", "battery.charge"};
  static constexpr std::array<const char*, 21> kRequests{
      "USERNAME admin",
      "PASSWORD secret",
      "LOGIN rack3",
      "LOGIN zornik",
      "LOGOUT",
      "VER",
      "LIST UPS",
      "LIST VAR rack3",
      "LIST VAR zornik",
      "LIST CLIENT rack3",
      "LIST ENUM rack3 battery.charge",
      "GET VAR rack3 ups.status",
      "GET TYPE rack3 battery.temperature",
      "GET DESC zornik ups.status",
      "GET UPSDESC zornik",
      "GET NUMLOGINS rack3",
      "FSD rack3",
      "PRIMARY zornik",
      "SET VAR rack3 ups.status OB",
      "INSTCMD rack3 load.off",
      "GET TRACKING",
  };
  std::mt19937 random_{20240611};
};

TEST(ServeRandom, SplitNutLineRoundTrips) {
  LineMaker lines;
  for (int i = 0; i < kLines; ++i) {
    const std::string line = lines.Next();
    EXPECT_EQ(NutSplitProblem(line), "") << line;
  }
}

TEST(ServeRandom, RepliesAreWholeAsciiLines) {
  DeviceState s;
  s.StatusBits = kBitMains | kBitSensor;
  std::vector<ServedUnit> units(2);
  units[0].Name = "rack3";
  units[0].Stale = false;
  units[0].ForcedShutdown = true;
  units[0].Readings = s;
  units[1].Name = "zornik";
  units[1].Description = "a \"quoted\"\ndescription\x01\xFF";
  NutSetup setup{{{"admin", "secret", true}}, [&units] { return units; }, "1.3"};
  NutLogins logins;
  LineMaker lines;
  auto session = std::make_unique<NutSession>(setup, logins, "192.0.2.1");
  for (int i = 0; i < kLines; ++i) {
    const std::string line = lines.Next();
    const NutReply reply = session->Answer(line);
    EXPECT_EQ(NutReplyProblem(reply, session->Ended()), "") << line;
    if (session->Ended()) {
      session = std::make_unique<NutSession>(setup, logins, "192.0.2.1");
    }
  }
  session.reset();
  EXPECT_EQ(logins.Count("rack3") + logins.Count("zornik"), 0);
}

}  // namespace
}  // namespace zornik::test
