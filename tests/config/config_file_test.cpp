// The file operations on real files in a temporary directory (every operating system).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "tests/config/ConfigDir.h"

namespace zornik {
namespace {

namespace fs = std::filesystem;
using ConfigFileTest = ConfigDir;

TEST_F(ConfigFileTest, ReadsTheWholeFileOrReportsThatItCannot) {
  EXPECT_FALSE(ReadConfigText(file_).has_value()) << "missing file";
  Write(file_, "3\r\n1\r\n");
  EXPECT_EQ(ReadConfigText(file_), "3\r\n1\r\n");
  Write(file_, "");
  EXPECT_EQ(ReadConfigText(file_), "");
  fs::remove(file_);
  fs::create_directory(file_);
  EXPECT_FALSE(ReadConfigText(file_).has_value()) << "a directory named config.ini";
}

TEST_F(ConfigFileTest, SaveCreatesOrReplacesTheWholeFile) {
  ASSERT_TRUE(SaveConfigText(file_, "3\r\n1\r\n"));
  EXPECT_EQ(Read(file_), "3\r\n1\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{kConfigFileName});

  Write(file_, "123456789\r\n3\r\nand a comment line that was added by hand\r\n");
  ASSERT_TRUE(SaveConfigText(file_, "-1\r\n2\r\n"));
  EXPECT_EQ(Read(file_), "-1\r\n2\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{kConfigFileName});
}

// A directory in the way of the file cannot be opened for writing, not even by the superuser.
TEST_F(ConfigFileTest, SaveRefusedByADirectoryOfThatName) {
  fs::create_directory(file_);
  EXPECT_FALSE(SaveConfigText(file_, "3\r\n1\r\n"));
  EXPECT_TRUE(fs::is_directory(file_));
  EXPECT_EQ(Names(), std::vector<std::string>{kConfigFileName});
}

TEST_F(ConfigFileTest, SaveRefusedInAMissingDirectory) {
  EXPECT_FALSE(SaveConfigText(dir_ / "missing" / kConfigFileName, "3\r\n1\r\n"));
  EXPECT_EQ(Names(), std::vector<std::string>{});
}

}  // namespace
}  // namespace zornik
