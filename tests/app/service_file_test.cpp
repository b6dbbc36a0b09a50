// zornikd.ini: what the service takes from its file, what it refuses and says, and the UPS names
// it serves by default.
#include "app/ServiceFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/common/TempDir.h"

namespace zornik::app {
namespace {

namespace fs = std::filesystem;

// Each test writes a settings text through Write, hands the returned path to LoadServiceSettings
// and compares the fields that come back. What the loader takes shows in the settings themselves,
// a key it cannot use shows in Problems, and a file it will not take at all shows in Refused. The
// folder is a member, so it lives as long as the test that reads from it.
class ServiceFileTest : public ::testing::Test {
 protected:
  QString Write(const std::string& text,
                fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    // The name is the same on each call, so a second Write in one test replaces the first file;
    // settings already loaded are not touched.
    const fs::path path = dir_.path() / "zornikd.ini";
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // loader opens the file.
    std::ofstream(path) << text;
    // Replaces the whole mode, so the permissions under test do not depend on the umask of whoever
    // runs the tests.
    fs::permissions(path, perms);
    return QString::fromStdString(path.string());
  }
  test::TempDir dir_;
};

TEST_F(ServiceFileTest, ReadsEverySectionAndNamesWhatItCannotUse) {
  // Good and bad values are mixed in one file on purpose: a bad key must cost only itself. The
  // second argument is the data folder to fall back on, which the data key overrides here.
  const ServiceSettings s = LoadServiceSettings(Write(R"([zornikd]
port=COM3
baud=19200
data=/srv/ups
[units]
units=2,5,5,300
chosen=2
name5=Стойка 5
ups2=main
ups5=bad name
[nut]
enabled=true
listen=0.0.0.0, ::
port=3494
max_clients=0
shutdown_wait=12.5
[nut-user-1]
name=upsmon
password=secret
fsd=true
[nut-user-2]
name=also bad
password=x
[nut-user-3]
name=nopassword
[metrics]
enabled=true
listen=localhost
port=70000
[MAINS_LOST]
delay=2
[shutdown]
enabled=true
)"),
                                                "/var/lib/zornik");
  // Unusable values are problems, not a refusal of the file.
  EXPECT_TRUE(s.Refused.isEmpty());
  // Indexes count from 0, so COM3 is 2.
  EXPECT_EQ(s.PortIndex, 2);
  EXPECT_EQ(s.BaudIndex, 3);
  EXPECT_EQ(s.DataFolder, fs::path("/srv/ups"));
  // From 2,5,5,300 the repeated 5 is dropped, and so is 300, which does not fit an address of one
  // byte. Unit 2 has no name key and keeps an empty name.
  EXPECT_EQ(s.Units, (std::vector<UnitName>{{2, ""}, {5, "Стойка 5"}}));
  EXPECT_EQ(s.Chosen, 2);
  // The space makes "bad name" unusable as a UPS name; unit 5 loses that name but stays among the
  // units above.
  EXPECT_EQ(s.UpsNames, (std::map<std::uint8_t, std::string>{{2, "main"}}));
  EXPECT_TRUE(s.Nut.Enabled);
  EXPECT_EQ(s.Nut.Listen, (QStringList{"0.0.0.0", "::"}));
  EXPECT_EQ(s.Nut.Port, 3494);
  EXPECT_EQ(s.Nut.MaxClients, 32);  // the default kept
  // The file gives seconds, with a fraction allowed: 12.5 becomes 12500 ms.
  EXPECT_EQ(s.Nut.ShutdownWaitMs, 12'500);
  // The second user's name has a space and the third has no password, so one is left. Fatal on
  // failure, since the next lines index the list.
  ASSERT_EQ(s.Nut.Users.size(), 1U);
  EXPECT_EQ(s.Nut.Users[0].Name, "upsmon");
  EXPECT_TRUE(s.Nut.Users[0].MayFsd);
  EXPECT_EQ(s.Metrics.Listen, QStringList{"127.0.0.1"});  // "localhost" is no address
  // 70000 is above the highest port, 65535, so the default stays.
  EXPECT_EQ(s.Metrics.Port, 10187);
  EXPECT_EQ(s.Alerts.Settings.DelayMs[0], 2000);
  EXPECT_TRUE(s.Alerts.Settings.Shutdown.Enabled);
  // The service's own sections share the file with the alerts and must not be reported as unknown
  // alert keys.
  EXPECT_TRUE(s.Alerts.Unknown.isEmpty()) << s.Alerts.Unknown.join(", ").toStdString();
  const QString problems = s.Problems.join(QStringLiteral("\n"));
  // Only the section/key path is looked for, so the wording of the messages may change freely.
  for (const char* key : {"units/ups5", "nut/max_clients", "nut-user-2/name", "nut-user-3/password",
                          "metrics/listen", "metrics/port"}) {
    EXPECT_TRUE(problems.contains(QString::fromLatin1(key))) << key << "\n"
                                                             << problems.toStdString();
  }
  EXPECT_FALSE(problems.contains(QStringLiteral("secret")));
}

TEST_F(ServiceFileTest, DefaultsWithoutTheKeys) {
  const ServiceSettings s = LoadServiceSettings(Write("[units]\nchosen=1\n"), "/var/lib/zornik");
  EXPECT_TRUE(s.Refused.isEmpty());
  EXPECT_TRUE(s.Problems.isEmpty());
  EXPECT_EQ(s.PortIndex, 0);
  EXPECT_EQ(s.BaudIndex, 1);
  // With no data key the folder passed by the caller is used.
  EXPECT_EQ(s.DataFolder, fs::path("/var/lib/zornik"));
  EXPECT_FALSE(s.Nut.Enabled);
  EXPECT_EQ(s.Nut.Listen, (QStringList{"127.0.0.1", "::1"}));
  EXPECT_EQ(s.Nut.Port, 3493);
  EXPECT_FALSE(s.Metrics.Enabled);
  // The units key is absent, yet the chosen unit is served; being the only one, it gets the plain
  // name without its address.
  EXPECT_EQ(ServedUpsNames(s), (std::vector<std::pair<std::uint8_t, std::string>>{{1, "zornik"}}));
}

#ifndef _WIN32
// Passwords only from a file nobody else may read; no file at all that others may change.
TEST_F(ServiceFileTest, PermissionsGuardThePasswordsAndTheFile) {
  const std::string text = "[nut-user-1]\nname=upsmon\npassword=secret\n";
  // Readable by others: the file is still used, but its user is dropped with one problem to say
  // so.
  const ServiceSettings open = LoadServiceSettings(
      Write(text, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read), "/d");
  EXPECT_TRUE(open.Refused.isEmpty());
  EXPECT_TRUE(open.Nut.Users.empty());
  ASSERT_EQ(open.Problems.size(), 1);
  EXPECT_TRUE(open.Problems[0].startsWith(QStringLiteral("nut-user-1")));
  // Writable by the group: the whole file is refused, whatever it holds.
  const ServiceSettings writable = LoadServiceSettings(
      Write(text, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write), "/d");
  EXPECT_FALSE(writable.Refused.isEmpty());
  EXPECT_TRUE(writable.Nut.Users.empty());
  // For the service a missing file is a refusal too.
  EXPECT_FALSE(LoadServiceSettings(QStringLiteral("/no/such/zornikd.ini"), "/d").Refused.isEmpty());
}
#endif

// A password as the file writes it: read whole as written, or refused with a message that never
// shows it, never used cut short.
TEST_F(ServiceFileTest, PasswordsReadAsWrittenOrRefused) {
  struct Case {
    const char* Written;
    const char* Read;  // nullptr: refused
  };
  // The strings are C++ literals, so one level of backslashes is gone in the file. Quotes decide
  // several cases: PwAdm;Kj3Lp is read whole inside them and refused without them, and text after
  // the closing quote is accepted only as a comment.
  for (const Case& c : std::vector<Case>{
           {"PwAdm", "PwAdm"},
           {"\"PwAdm;Kj3Lp\"", "PwAdm;Kj3Lp"},
           {"\"Pw,Mon,Xq7Zr\"", "Pw,Mon,Xq7Zr"},
           {"\"q\\\"uo\\\\te\"", "q\"uo\\te"},
           {"q\\\"uo\\\\te", "q\"uo\\te"},  // as the window program writes it
           {"\"  two spaces  \"", "  two spaces  "},
           {"\"x\" ; a comment", "x"},
           {"a=b#c", "a=b#c"},
           {"PwAdm;Kj3Lp", nullptr},
           {"Pw,Mon,Xq7Zr", nullptr},
           {"Pw\\dq", nullptr},
           {"Pw\"dq", nullptr},
           {"\"open", nullptr},
           {"\"a\"b", nullptr},
       }) {
    const ServiceSettings s = LoadServiceSettings(
        Write(std::string("[nut-user-1]\nname=mon\npassword=") + c.Written + "\n"), "/d");
    if (c.Read != nullptr) {
      ASSERT_EQ(s.Nut.Users.size(), 1U) << c.Written << ": " << s.Problems.join(", ").toStdString();
      EXPECT_EQ(s.Nut.Users[0].Password, c.Read) << c.Written;
      EXPECT_TRUE(s.Problems.isEmpty()) << c.Written;
    } else {
      EXPECT_TRUE(s.Nut.Users.empty()) << c.Written;
      ASSERT_EQ(s.Problems.size(), 1) << c.Written;
      // The message must open with the key, so the operator can find the line without being shown
      // its value.
      EXPECT_TRUE(s.Problems[0].startsWith(QStringLiteral("nut-user-1/password: прочитался бы")))
          << s.Problems[0].toStdString();
      EXPECT_FALSE(s.Problems[0].contains(QString::fromUtf8(c.Written))) << c.Written;
    }
  }
}

#ifndef _WIN32
// The window program's zornik.ini holds the alerts and the network's sections: saving either keeps
// the other, the alerts' reader names no network key as unknown, and the file stays the user's own
// (it holds passwords).
TEST(WindowFile, AlertsAndNetworkKeepEachOther) {
  test::TempDir dir;
  const fs::path file = dir.path() / "zornik.ini";
  const QString path = QString::fromStdString(file.string());
  std::ofstream(file) << "[MAINS_LOST]\ndelay=1\n";
  // Starts readable by others, so the check after the first save proves that saving narrows the
  // mode to the owner.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  NutSettings nut = DefaultNetworkSettings().Nut;
  nut.Enabled = true;
  nut.Listen = {QStringLiteral("192.0.2.7"), QStringLiteral("::1")};
  nut.Port = 3500;
  nut.MaxClients = 5;
  nut.ShutdownWaitMs = 12'500;
  // These passwords hold spaces at the ends, separators, quotes, backslashes and an equals sign:
  // text that comes back unchanged only if the writer quotes and escapes it as the reader expects.
  nut.Users = {{"upsmon", "pa ss,word=1", true},
               {"viewer", " ;\"\\, \\\"x=%#[] ", false},
               {"last", "x", false}};
  ServerSettings metrics{true, {QStringLiteral("127.0.0.1")}, 9100};
  QString error;
  ASSERT_TRUE(SaveNetworkSettings(path, nut, metrics, error)) << error.toStdString();
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  AlertSettings alerts;
  alerts.DelayMs[2] = 7'000;
  alerts.Shutdown.Enabled = true;
  // The options tell the alerts' save which foreign keys to keep; without them the network's
  // sections go, as the end of this test shows.
  ASSERT_TRUE(SaveAlertSettings(path, alerts, error, WindowAlertFileOptions()));
  nut.Users.pop_back();
  metrics.Enabled = false;
  ASSERT_TRUE(SaveNetworkSettings(path, nut, metrics, error));  // one user fewer: its section goes

  const NetworkSettings network = LoadNetworkSettings(path);
  EXPECT_TRUE(network.Refused.isEmpty());
  EXPECT_TRUE(network.Problems.isEmpty()) << network.Problems.join(", ").toStdString();
  // Compares the whole structure: a section left over from the removed user would load as a third
  // one and fail here.
  EXPECT_EQ(network.Nut, nut);
  EXPECT_EQ(network.Metrics, metrics);
  const LoadedAlertSettings loaded = LoadAlertSettings(path, WindowAlertFileOptions());
  EXPECT_TRUE(loaded.Unknown.isEmpty()) << loaded.Unknown.join(", ").toStdString();
  EXPECT_TRUE(loaded.Unreadable.isEmpty());
  EXPECT_TRUE(loaded.Settings == alerts);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  // Without the other sections' keys named, the alerts' save leaves nothing else.
  ASSERT_TRUE(SaveAlertSettings(path, alerts, error));
  // The users' sections went with that save, and the switch below is back at its default, off.
  EXPECT_TRUE(LoadNetworkSettings(path).Nut.Users.empty());
  EXPECT_FALSE(LoadNetworkSettings(path).Nut.Enabled);
}

// zornik.ini that others may read gives no users; one that others may change, nothing.
TEST(WindowFile, PermissionsGuardThePasswords) {
  test::TempDir dir;
  const fs::path file = dir.path() / "zornik.ini";
  const QString path = QString::fromStdString(file.string());
  std::ofstream(file) << "[nut]\nenabled=true\n[nut-user-1]\nname=upsmon\npassword=secret\n";
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  const NetworkSettings open = LoadNetworkSettings(path);
  // Only the passwords depend on who may read the file; the other network keys are still taken.
  EXPECT_TRUE(open.Nut.Enabled);
  EXPECT_TRUE(open.Nut.Users.empty());
  ASSERT_EQ(open.Problems.size(), 1);
  EXPECT_FALSE(open.Problems[0].contains(QStringLiteral("secret")));
  // The text stays the same and only the mode changes, so the refusal below can come from nothing
  // but the group's write permission.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write);
  const NetworkSettings writable = LoadNetworkSettings(path);
  EXPECT_FALSE(writable.Refused.isEmpty());
  EXPECT_FALSE(writable.Nut.Enabled);
  // Unlike the service's file, a missing zornik.ini is no refusal.
  EXPECT_TRUE(LoadNetworkSettings(QStringLiteral("/no/such/zornik.ini")).Refused.isEmpty());
}
#endif

// The file the package installs reads without a problem.
TEST(ShippedServiceFile, ReadsCleanly) {
  test::TempDir dir;
  const fs::path copy = dir.path() / "zornikd.ini";
  fs::copy_file(fs::path(ZORNIK_SOURCE_DIR) / "packaging/debian/zornikd.ini", copy);
  // The copy takes on the mode of the source tree, which may let the group write; it is set here
  // so that only the content is tested.
  fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write);
  const ServiceSettings s = LoadServiceSettings(QString::fromStdString(copy.string()), "/d");
  EXPECT_TRUE(s.Refused.isEmpty()) << s.Refused.toStdString();
  EXPECT_TRUE(s.Problems.isEmpty()) << s.Problems.join(", ").toStdString();
  EXPECT_TRUE(s.Alerts.Unknown.isEmpty()) << s.Alerts.Unknown.join(", ").toStdString();
  EXPECT_TRUE(s.Alerts.Unreadable.isEmpty()) << s.Alerts.Unreadable.join(", ").toStdString();
  EXPECT_EQ(ServedUpsNames(s), (std::vector<std::pair<std::uint8_t, std::string>>{{1, "zornik"}}));
}

// The chosen unit first, each once; "zornik" alone, else "zornik-<address>"; a name given twice
// serves its first unit only.
TEST(ServedUpsNames, DefaultsAndDuplicates) {
  ServiceSettings s;
  s.Chosen = 3;
  s.Units = {{1, ""}, {3, ""}, {7, ""}};
  s.UpsNames = {{7, "rack"}, {1, "rack"}};
  // Unit 3 is chosen and moves to the front; it has no name and is not alone, so its address is
  // added. Units 1 and 7 both ask for "rack": unit 1 comes first and gets it, and unit 7 is left
  // out rather than renamed.
  EXPECT_EQ(ServedUpsNames(s),
            (std::vector<std::pair<std::uint8_t, std::string>>{{3, "zornik-3"}, {1, "rack"}}));
  s.UpsNames.clear();
  // No unit in the list has address 0, so nothing moves to the front and nothing is added: the
  // list's own order stays.
  s.Chosen = 0;
  EXPECT_EQ(ServedUpsNames(s), (std::vector<std::pair<std::uint8_t, std::string>>{
                                   {1, "zornik-1"}, {3, "zornik-3"}, {7, "zornik-7"}}));
}

}  // namespace
}  // namespace zornik::app
