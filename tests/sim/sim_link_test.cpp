// zornik-sim's COM link in the monitor's port folder: made where the monitor looks for that COM
// number (both programs find the folder with the same rule), replaced or refused, and removed
// when a signal ends the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SimFrames.h"
#include "line/PortNames.h"
#include "tests/common/SimHarness.h"

namespace zornik::simtest {
namespace {

using std::chrono::milliseconds;
using test::EnvChanges;
using test::FileText;
using test::MasterLine;
using test::SimHarness;
using test::TempDir;

namespace fs = std::filesystem;

bool EntryPresent(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

// For each environment, the monitor's resolution of COM9 with that environment leads to the
// simulator started with --link com9 and the same environment; where the monitor has no port
// folder, the simulator makes no link anywhere and says why.
TEST(SimLink, WhereTheMonitorLooks) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;   // XDG_CONFIG_HOME, nullopt: unset
    std::optional<std::string> home;  // HOME, relative to the test's folder unless absolute
  };
  const Case cases[] = {
      {"XDG_CONFIG_HOME first", "cfg/", "home"},
      {"a relative XDG_CONFIG_HOME is passed over", "relative/cfg", "home/"},
      {"HOME without XDG_CONFIG_HOME", std::nullopt, "home"},
      {"no absolute folder", "relative/cfg", "relative/home"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir top;
    const auto absolute =
        [&](const std::optional<std::string>& path) -> std::optional<std::string> {
      if (!path || path->starts_with("relative")) {
        return path;
      }
      return (top.path() / *path).string();
    };
    const std::optional<std::string> xdg = absolute(c.xdg);
    const std::optional<std::string> home = absolute(c.home);
    SimHarness sim({"--speed", "0", "--link", "com9"}, {{"XDG_CONFIG_HOME", xdg}, {"HOME", home}});
    const std::string folder = UserPortFolder(xdg.value_or(""), home.value_or(""));
    if (folder.empty()) {
      EXPECT_EQ(sim.WaitExit(milliseconds(10000)), 1);
      EXPECT_NE(sim.Stderr().find("no place for --link"), std::string::npos) << sim.Stderr();
      EXPECT_FALSE(fs::exists(sim.dir() / "relative")) << "a link made at a relative path";
      continue;
    }
    const std::string path = sim.Path();
    ASSERT_FALSE(path.empty()) << sim.Stderr();
    const std::optional<std::string> port = ResolvePortPath(8, folder, EntryPresent);
    ASSERT_TRUE(port.has_value());
    EXPECT_EQ(*port, folder + "/COM9");
    EXPECT_EQ(fs::read_symlink(*port).string(), path);
    MasterLine line(*port);
    EXPECT_EQ(Hex(line.Exchange(kStatusQuery, kStatusReply.size())), Hex(kStatusReply));
  }
}

TEST(SimProgram, SignalsEndItCleanlyAndRemoveTheLink) {
  struct Case {
    int signal;
    bool xdg;  // the folder from XDG_CONFIG_HOME, else from HOME
  };
  for (const Case c : {Case{SIGTERM, true}, Case{SIGINT, false}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(c.signal);
    TempDir home;
    const EnvChanges env =
        c.xdg ? EnvChanges{{"XDG_CONFIG_HOME", (home.path() / "cfg").string()},
                           {"HOME", "/nonexistent"}}
              : EnvChanges{{"XDG_CONFIG_HOME", std::nullopt}, {"HOME", home.path().string()}};
    const fs::path link =
        c.xdg ? home.path() / "cfg/zornik/ports/COM7" : home.path() / ".config/zornik/ports/COM7";
    SimHarness sim({"--speed", "0", "--link", "COM7"}, env);
    const std::string path = sim.Path();
    ASSERT_FALSE(path.empty()) << sim.Stderr();
    ASSERT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link).string(), path);
    {
      MasterLine line(link.string());  // the link leads to the simulator
      EXPECT_EQ(Hex(line.Exchange(kStatusQuery, 5)), Hex(kStatusReply));
    }
    EXPECT_EQ(sim.Stop(c.signal), 0) << sim.Stderr();
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  }
}

TEST(SimProgram, LinkReplacesAnOldLinkButNoOtherFile) {
  TempDir home;
  const fs::path ports = home.path() / "zornik/ports";
  fs::create_directories(ports);
  fs::create_symlink("/dev/old-device", ports / "COM3");
  {
    SimHarness sim({"--link", "COM3"}, {{"XDG_CONFIG_HOME", home.path().string()}});
    const std::string path = sim.Path();
    EXPECT_EQ(fs::read_symlink(ports / "COM3").string(), path);
    EXPECT_EQ(sim.Stop(), 0);
  }
  { std::ofstream(ports / "COM4") << "user file"; }
  SimHarness sim({"--link", "COM4"}, {{"XDG_CONFIG_HOME", home.path().string()}});
  EXPECT_EQ(sim.WaitExit(milliseconds(10000)), 1);
  EXPECT_NE(sim.Stderr().find("COM4 exists and is not a link"), std::string::npos) << sim.Stderr();
  EXPECT_EQ(FileText(ports / "COM4"), "user file");
}

}  // namespace
}  // namespace zornik::simtest
