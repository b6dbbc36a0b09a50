// A client's conversation in the network UPS protocol: every command and error against two units
// (rack3 answering, its shutdown forced; zornik stale), the login flow and the count of logins.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serve/NutLine.h"
#include "serve/NutSession.h"

namespace zornik::test {
namespace {

std::vector<ServedUnit> TwoUnits() {
  ServedUnit rack;
  rack.Name = "rack3";
  rack.Description = R"(Rack 3 "left")";
  rack.PortIndex = 1;
  rack.Address = 5;
  rack.Stale = false;
  rack.ForcedShutdown = true;
  DeviceState s;
  s.BatteryVoltage = 27.1F;
  s.SupplyVoltage = 230.0F;
  s.ChargeCurrent = 0.5F;
  s.ChargePercent = 100.0F;
  s.Temperature = 25.0F;
  s.CapacityAh = 9;
  s.BuzzerMode = 0;
  s.LowBatteryThreshold = 21.0F;
  s.StatusBits = kBitMains | kBitSensor;
  rack.Readings = s;
  rack.StatusByte = kStatusLoadConnected;
  ServedUnit stale;
  stale.Name = "zornik";
  stale.Address = 1;
  stale.Readings = s;  // the last readings of a unit that no longer answers: never served
  return {rack, stale};
}

const char* const kRackVariables =
    "BEGIN LIST VAR rack3\n"
    "VAR rack3 battery.capacity \"9\"\n"
    "VAR rack3 battery.charge \"100\"\n"
    "VAR rack3 battery.current \"0.50\"\n"
    "VAR rack3 battery.temperature \"25.0\"\n"
    "VAR rack3 battery.voltage \"27.10\"\n"
    "VAR rack3 battery.voltage.low \"21.00\"\n"
    "VAR rack3 device.mfr \"ZORNIK\"\n"
    "VAR rack3 device.model \"ZORNIK UPS\"\n"
    "VAR rack3 device.type \"ups\"\n"
    "VAR rack3 output.voltage \"230.00\"\n"
    "VAR rack3 ups.beeper.status \"disabled\"\n"
    "VAR rack3 ups.mfr \"ZORNIK\"\n"
    "VAR rack3 ups.model \"ZORNIK UPS\"\n"
    "VAR rack3 ups.status \"FSD OL\"\n"
    "END LIST VAR rack3\n";

class NutSessionTest : public ::testing::Test {
 protected:
  NutSessionTest() {
    setup_.Users = {{"watcher", "w-secret", false}, {"admin", "a secret", true}};
    setup_.Units = [this] { return units_; };
    setup_.Version = "1.3";
  }

  enum class Who { kNobody, kWatcher, kAdmin };
  // Tells the session who the client is (USERNAME and PASSWORD, both answered OK).
  static void Identify(NutSession& session, Who who) {
    if (who == Who::kNobody) {
      return;
    }
    const bool admin = who == Who::kAdmin;
    ASSERT_EQ(session.Answer(admin ? "USERNAME admin" : "USERNAME watcher").Text, "OK\n");
    ASSERT_EQ(session.Answer(admin ? R"(PASSWORD "a secret")" : "PASSWORD w-secret").Text, "OK\n");
  }

  NutSetup setup_;
  NutLogins logins_;
  std::vector<ServedUnit> units_ = TwoUnits();
};

TEST_F(NutSessionTest, EveryCommandAndError) {
  struct Case {
    Who who;
    std::string line;
    std::string text;
    bool close = false;
    std::string forced = "";
  };
  const std::string tooLong = "GET VAR rack3 " + std::string(kNutLineCap, 'x');
  for (const Case& c : std::vector<Case>{
           {Who::kNobody, "VER", "ZORNIK Monitor 1.3\n"},
           {Who::kNobody, "ver", "ZORNIK Monitor 1.3\n"},
           {Who::kNobody, "VER now", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "NETVER", "1.3\n"},
           {Who::kNobody, "PROTVER", "1.3\n"},
           {Who::kNobody, "HELP",
            "Commands: HELP VER NETVER PROTVER GET LIST SET INSTCMD LOGIN LOGOUT USERNAME "
            "PASSWORD STARTTLS PRIMARY MASTER FSD\n"},
           {Who::kNobody, "STARTTLS", "ERR FEATURE-NOT-CONFIGURED\n"},
           {Who::kNobody, "", "ERR UNKNOWN-COMMAND\n"},
           {Who::kNobody, "REQ rack3", "ERR UNKNOWN-COMMAND\n"},
           {Who::kNobody, R"(GET "VAR rack3)", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, R"(GET VAR rack3 \)", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, tooLong, "ERR INVALID-ARGUMENT\n"},
           // LIST
           {Who::kNobody, "LIST UPS",
            "BEGIN LIST UPS\nUPS rack3 \"Rack 3 \\\"left\\\"\"\nUPS zornik \"Unavailable\"\n"
            "END LIST UPS\n"},
           {Who::kNobody, "list ups",
            "BEGIN LIST ups\nUPS rack3 \"Rack 3 \\\"left\\\"\"\nUPS zornik \"Unavailable\"\n"
            "END LIST ups\n"},
           {Who::kNobody, "LIST UPS rack3", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "LIST VAR rack3", kRackVariables},
           {Who::kNobody, R"(LIST  VAR  "rack3")", kRackVariables},
           {Who::kNobody, "LIST VAR zornik", "ERR DATA-STALE\n"},
           {Who::kNobody, "LIST VAR ups1", "ERR UNKNOWN-UPS\n"},
           {Who::kNobody, "LIST VAR RACK3", "ERR UNKNOWN-UPS\n"},
           {Who::kNobody, "LIST VAR", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "LIST VAR rack3 ups.status", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "LIST RW rack3", "BEGIN LIST RW rack3\nEND LIST RW rack3\n"},
           {Who::kNobody, "LIST CMD zornik", "BEGIN LIST CMD zornik\nEND LIST CMD zornik\n"},
           {Who::kNobody, "List Client rack3", "BEGIN LIST Client rack3\nEND LIST Client rack3\n"},
           {Who::kNobody, "LIST ENUM rack3 ups.status",
            "BEGIN LIST ENUM rack3 ups.status\nEND LIST ENUM rack3 ups.status\n"},
           {Who::kNobody, "LIST RANGE rack3 battery.voltage",
            "BEGIN LIST RANGE rack3 battery.voltage\nEND LIST RANGE rack3 battery.voltage\n"},
           {Who::kNobody, "LIST ENUM rack3 input.voltage", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kNobody, "LIST RANGE rack3 ups.alarm", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kNobody, "LIST ENUM zornik ups.status", "ERR DATA-STALE\n"},
           {Who::kNobody, "LIST ENUM ups1 ups.status", "ERR UNKNOWN-UPS\n"},
           {Who::kNobody, "LIST ENUM rack3", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "LIST CLIENTS rack3", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "LIST", "ERR INVALID-ARGUMENT\n"},
           // GET
           {Who::kNobody, "GET VAR rack3 ups.status", "VAR rack3 ups.status \"FSD OL\"\n"},
           {Who::kNobody, R"(get var "rack3" battery.charge)",
            "VAR rack3 battery.charge \"100\"\n"},
           {Who::kNobody, "GET VAR rack3 input.voltage", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kNobody, "GET VAR rack3 ups.alarm", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kNobody, "GET VAR zornik ups.status", "ERR DATA-STALE\n"},
           {Who::kNobody, "GET VAR zornik device.mfr", "ERR DATA-STALE\n"},
           {Who::kNobody, "GET VAR Rack3 ups.status", "ERR UNKNOWN-UPS\n"},
           {Who::kNobody, "GET VAR rack3", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "GET TYPE rack3 battery.voltage", "TYPE rack3 battery.voltage NUMBER\n"},
           {Who::kNobody, "GET TYPE rack3 ups.status", "TYPE rack3 ups.status STRING:64\n"},
           {Who::kNobody, "GET TYPE rack3 ups.load", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kNobody, "GET TYPE zornik ups.status", "ERR DATA-STALE\n"},
           {Who::kNobody, "GET DESC rack3 ups.status", "DESC rack3 ups.status \"UPS status\"\n"},
           {Who::kNobody, "GET DESC zornik battery.temperature",
            "DESC zornik battery.temperature \"Battery temperature (degrees C)\"\n"},
           {Who::kNobody, "GET DESC rack3 ups.load", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kNobody, "GET UPSDESC rack3", "UPSDESC rack3 \"Rack 3 \\\"left\\\"\"\n"},
           {Who::kNobody, "GET UPSDESC zornik", "UPSDESC zornik \"Unavailable\"\n"},
           {Who::kNobody, "GET UPSDESC ups1", "ERR UNKNOWN-UPS\n"},
           {Who::kNobody, "GET NUMLOGINS zornik", "NUMLOGINS zornik 0\n"},
           {Who::kNobody, "GET NUMLOGINS", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "GET CMDDESC rack3 load.off", "ERR CMD-NOT-SUPPORTED\n"},
           {Who::kNobody, "GET TRACKING", "OFF\n"},
           {Who::kNobody, "GET TRACKING 1bd31808", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "GET", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "GET STATUS rack3", "ERR INVALID-ARGUMENT\n"},
           // Who the client is
           {Who::kNobody, "USERNAME", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, R"(USERNAME "")", "ERR INVALID-USERNAME\n"},
           {Who::kNobody, R"(PASSWORD "")", "ERR INVALID-PASSWORD\n"},
           {Who::kNobody, "USERNAME someone", "OK\n"},  // not checked until it matters
           {Who::kWatcher, "USERNAME admin", "ERR ALREADY-SET-USERNAME\n"},
           {Who::kWatcher, "PASSWORD again", "ERR ALREADY-SET-PASSWORD\n"},
           {Who::kNobody, "LOGIN rack3", "ERR USERNAME-REQUIRED\n"},
           {Who::kWatcher, "LOGIN rack3", "OK\n"},
           {Who::kWatcher, "LOGIN zornik", "OK\n"},
           {Who::kWatcher, "LOGIN ups1", "ERR UNKNOWN-UPS\n"},
           {Who::kWatcher, "LOGIN", "ERR INVALID-ARGUMENT\n"},
           {Who::kNobody, "LOGOUT", "OK Goodbye\n", true},
           {Who::kWatcher, "logout", "OK Goodbye\n", true},
           {Who::kNobody, "LOGOUT now", "ERR INVALID-ARGUMENT\n"},
           // What only a user who may force the shutdown may do
           {Who::kNobody, "FSD rack3", "ERR ACCESS-DENIED\n"},
           {Who::kWatcher, "FSD rack3", "ERR ACCESS-DENIED\n"},
           {Who::kAdmin, "FSD rack3", "OK FSD-SET\n", false, "rack3"},
           {Who::kAdmin, "fsd zornik", "OK FSD-SET\n", false, "zornik"},
           {Who::kAdmin, "FSD ups1", "ERR UNKNOWN-UPS\n"},
           {Who::kAdmin, "FSD", "ERR INVALID-ARGUMENT\n"},
           {Who::kWatcher, "PRIMARY rack3", "ERR ACCESS-DENIED\n"},
           {Who::kAdmin, "PRIMARY rack3", "OK PRIMARY-GRANTED\n"},
           {Who::kAdmin, "primary rack3", "OK PRIMARY-GRANTED\n"},
           {Who::kAdmin, "MASTER zornik", "OK MASTER-GRANTED\n"},
           {Who::kAdmin, "MASTER ups1", "ERR UNKNOWN-UPS\n"},
           {Who::kNobody, "SET VAR rack3 ups.status OB", "ERR ACCESS-DENIED\n"},
           {Who::kWatcher, "SET VAR rack3 ups.status OB", "ERR ACCESS-DENIED\n"},
           {Who::kAdmin, "SET VAR rack3 ups.status OB", "ERR READONLY\n"},
           {Who::kAdmin, R"(SET VAR rack3 ups.id "My UPS")", "ERR VAR-NOT-SUPPORTED\n"},
           {Who::kAdmin, "SET VAR ups1 ups.status OB", "ERR UNKNOWN-UPS\n"},
           {Who::kAdmin, "SET TRACKING ON", "ERR INVALID-ARGUMENT\n"},
           {Who::kWatcher, "INSTCMD rack3 load.off", "ERR ACCESS-DENIED\n"},
           {Who::kAdmin, "INSTCMD rack3 load.off", "ERR CMD-NOT-SUPPORTED\n"},
           {Who::kAdmin, "INSTCMD rack3 load.off.delay 120", "ERR CMD-NOT-SUPPORTED\n"},
           {Who::kAdmin, "INSTCMD ups1 load.off", "ERR UNKNOWN-UPS\n"},
           {Who::kAdmin, "INSTCMD rack3", "ERR INVALID-ARGUMENT\n"},
       }) {
    NutSession session(setup_, logins_, "192.0.2.1");
    Identify(session, c.who);
    EXPECT_EQ(session.Answer(c.line), (NutReply{c.text, c.close, c.forced})) << c.line;
  }
}

TEST_F(NutSessionTest, LoginsCountedUntilLogoutOrEnd) {
  {
    NutSession wrong(setup_, logins_, "192.0.2.9");
    EXPECT_EQ(wrong.Answer("USERNAME watcher").Text, "OK\n");
    EXPECT_EQ(wrong.Answer("LOGIN rack3").Text, "ERR PASSWORD-REQUIRED\n");
    EXPECT_EQ(wrong.Answer("PASSWORD a-secret").Text, "OK\n");  // the admin's, not watcher's
    EXPECT_EQ(wrong.Answer("LOGIN rack3").Text, "ERR ACCESS-DENIED\n");
    EXPECT_EQ(wrong.Answer("FSD rack3").Text, "ERR ACCESS-DENIED\n");
    NutSession stranger(setup_, logins_, "192.0.2.10");
    EXPECT_EQ(stranger.Answer("USERNAME nobody").Text, "OK\n");
    EXPECT_EQ(stranger.Answer("PASSWORD w-secret").Text, "OK\n");
    EXPECT_EQ(stranger.Answer("LOGIN rack3").Text, "ERR ACCESS-DENIED\n");
  }
  EXPECT_EQ(logins_.Count("rack3"), 0);

  NutSession first(setup_, logins_, "192.0.2.1");
  Identify(first, Who::kWatcher);
  EXPECT_EQ(first.Answer("LOGIN rack3").Text, "OK\n");
  EXPECT_EQ(first.Answer("LOGIN rack3").Text, "ERR ALREADY-LOGGED-IN\n");
  EXPECT_EQ(first.Answer("LOGIN zornik").Text, "ERR ALREADY-LOGGED-IN\n");
  auto second = std::make_unique<NutSession>(setup_, logins_, "2001:db8::7 \x01");
  Identify(*second, Who::kAdmin);
  EXPECT_EQ(second->Answer("LOGIN rack3").Text, "OK\n");
  auto third = std::make_unique<NutSession>(setup_, logins_, "");
  Identify(*third, Who::kWatcher);
  EXPECT_EQ(third->Answer("LOGIN zornik").Text, "OK\n");

  EXPECT_EQ(logins_.Count("rack3"), 2);
  EXPECT_EQ(logins_.Count("zornik"), 1);
  EXPECT_EQ(first.Answer("GET NUMLOGINS rack3").Text, "NUMLOGINS rack3 2\n");
  EXPECT_EQ(first.Answer("LIST CLIENT rack3").Text,
            "BEGIN LIST CLIENT rack3\nCLIENT rack3 192.0.2.1\nCLIENT rack3 2001:db8::7??\n"
            "END LIST CLIENT rack3\n");
  EXPECT_EQ(first.Answer("LIST CLIENT zornik").Text,
            "BEGIN LIST CLIENT zornik\nCLIENT zornik ?\nEND LIST CLIENT zornik\n");

  EXPECT_EQ(first.Answer("LOGOUT"), (NutReply{"OK Goodbye\n", true, ""}));
  EXPECT_TRUE(first.Ended());
  EXPECT_EQ(logins_.Clients("rack3"), std::vector<std::string>{"2001:db8::7??"});
  EXPECT_EQ(first.Answer("VER"), (NutReply{"", true, ""}));  // nothing more after LOGOUT

  second->End();  // the client went away
  EXPECT_EQ(logins_.Count("rack3"), 0);
  second->End();
  second.reset();
  EXPECT_EQ(logins_.Count("rack3"), 0);
  EXPECT_EQ(logins_.Count("zornik"), 1);
  third.reset();  // dropped without End
  EXPECT_EQ(logins_.Count("zornik"), 0);
}

TEST_F(NutSessionTest, UnitsAskedForEachRequest) {
  NutSession session(setup_, logins_, "192.0.2.1");
  EXPECT_EQ(session.Answer("GET VAR zornik battery.charge").Text, "ERR DATA-STALE\n");
  units_[1].Stale = false;
  EXPECT_EQ(session.Answer("GET VAR zornik battery.charge").Text,
            "VAR zornik battery.charge \"100\"\n");
  units_[1].Readings.reset();  // answering, its registers not read yet
  EXPECT_EQ(session.Answer("GET VAR zornik battery.charge").Text, "ERR DATA-STALE\n");
  units_[0].Name = "rack 3";  // not a protocol word: not served
  EXPECT_EQ(session.Answer("LIST UPS").Text,
            "BEGIN LIST UPS\nUPS zornik \"Unavailable\"\nEND LIST UPS\n");
  units_.clear();
  EXPECT_EQ(session.Answer("GET UPSDESC zornik").Text, "ERR UNKNOWN-UPS\n");
}

}  // namespace
}  // namespace zornik::test
