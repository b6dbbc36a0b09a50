// "config.ini" as the program keeps it, against real files: what a load puts into the settings in
// use, what a save writes, the message on every failure with nothing changed, and which loads give
// an open port its baud rate.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "monitor/PortSettingsFile.h"
#include "tests/common/Fakes.h"
#include "tests/config/ConfigDir.h"

namespace zornik::test {
namespace {

class PortSettingsFileTest : public ConfigDir {
 protected:
  Log log;
  LinkFlags flags;
  PortSettings settings{7, 3};  // what was in use before
  FakePort port{log};
  FakeMessages messages{log};

  // The settings file at `path` (in this test's directory, which SetUp chooses).
  PortSettingsFile Over(const std::filesystem::path& path) {
    return PortSettingsFile(PortSettingsParts{settings, port, flags, messages, path});
  }
};

TEST_F(PortSettingsFileTest, LoadReadsTheNumbersTheFileHolds) {
  struct Case {
    const char* text;
    PortSettings expected;
  };
  const Case cases[] = {
      {"3\r\n1\r\n", {3, 1}},
      {"5", {5, 3}},  // the baud rate in use stays
      {"", {7, 3}},
      {"-1\r\n-1\r\n", {-1, -1}},  // read as it stands; a save mends it
  };
  for (const Case& c : cases) {
    settings = {7, 3};
    Write(file_, c.text);
    EXPECT_TRUE(Over(file_).Load()) << c.text;
    EXPECT_EQ(settings.PortIndex, c.expected.PortIndex) << c.text;
    EXPECT_EQ(settings.BaudIndex, c.expected.BaudIndex) << c.text;
  }
  EXPECT_TRUE(log.empty());  // no message, and no port open to tune
}

TEST_F(PortSettingsFileTest, UnreadableFileShowsTheMessageAndChangesNothing) {
  flags.PortOpen = true;
  for (const bool isDirectory : {false, true}) {
    if (isDirectory) {
      std::filesystem::create_directory(file_);
    }
    log.clear();
    EXPECT_FALSE(Over(file_).Load());
    EXPECT_EQ(log, Log{std::string("message ") + kMessageConfigAccess});
    EXPECT_EQ(settings.PortIndex, 7);
    EXPECT_EQ(settings.BaudIndex, 3);
  }
}

TEST_F(PortSettingsFileTest, SaveWritesTheChoicesAndLoadsThemAgain) {
  struct Case {
    int portChoice;
    int baudChoice;
    const char* written;
    PortSettings after;
  };
  const Case cases[] = {
      {3, 1, "3\r\n1\r\n", {3, 1}},
      {-1, 2, "7\r\n2\r\n", {7, 2}},  // a box with no item chosen keeps the value in use
      {4, -1, "4\r\n3\r\n", {4, 3}},
  };
  for (const Case& c : cases) {
    settings = {7, 3};
    Write(file_, "12\r\n0\r\n# a note\r\n");
    EXPECT_TRUE(Over(file_).Save(c.portChoice, c.baudChoice));
    EXPECT_EQ(Read(file_), c.written);
    EXPECT_EQ(settings.PortIndex, c.after.PortIndex);
    EXPECT_EQ(settings.BaudIndex, c.after.BaudIndex);
  }
  // A value in use below 0 (an older save's -1) is saved as the start value.
  settings = {-1, -1};
  EXPECT_TRUE(Over(file_).Save(-1, -1));
  EXPECT_EQ(Read(file_), "0\r\n0\r\n");
  EXPECT_TRUE(log.empty());
}

// "config.ini" is a directory, which no user can open for writing, not even the superuser.
TEST_F(PortSettingsFileTest, FailedSaveShowsTheMessageAndChangesNothing) {
  flags.PortOpen = true;
  std::filesystem::create_directory(file_);
  EXPECT_FALSE(Over(file_).Save(2, 2));
  EXPECT_EQ(log, Log{std::string("message ") + kMessageConfigAccess});  // nothing to the port
  EXPECT_EQ(settings.PortIndex, 7);
  EXPECT_EQ(settings.BaudIndex, 3);
  EXPECT_TRUE(std::filesystem::is_directory(file_));
}

// With the port open every load (at a save, on "Выйти", on the close box) gives the port the
// loaded baud rate; a new port number is not opened until the next scan.
TEST_F(PortSettingsFileTest, LoadedBaudRateReachesAnOpenPortOnly) {
  Write(file_, "0\r\n1\r\n");
  PortSettingsFile file = Over(file_);
  ASSERT_TRUE(file.Load());
  EXPECT_TRUE(port.baudRates.empty());
  flags.PortOpen = true;
  ASSERT_TRUE(file.Save(4, 3));
  EXPECT_EQ(log, Log{"baud 3"});  // no closing, no opening
  ASSERT_TRUE(file.Load());
  EXPECT_EQ(port.baudRates, (std::vector<int>{3, 3}));
  flags.PortOpen = false;
  ASSERT_TRUE(file.Save(1, 0));
  EXPECT_EQ(port.baudRates, (std::vector<int>{3, 3}));
}

}  // namespace
}  // namespace zornik::test
