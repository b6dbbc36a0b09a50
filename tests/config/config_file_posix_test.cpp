// File operations that only a POSIX system can set up: permissions, /proc, symbolic links and
// the file-size limit.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "config/ConfigFile.h"
#include "tests/config/ConfigDir.h"

namespace zornik {
namespace {

namespace fs = std::filesystem;
using ConfigFilePosixTest = ConfigDir;

TEST_F(ConfigFilePosixTest, SaveKeepsThePermissionsOfTheOldFile) {
  Write(file_, "0\r\n0\r\n");
  const auto mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file_, mode);
  ASSERT_TRUE(SaveConfigText(file_, "3\r\n1\r\n"));
  EXPECT_EQ(fs::status(file_).permissions(), mode);
}

TEST_F(ConfigFilePosixTest, SaveThroughASymbolicLinkKeepsTheLink) {
  Write(dir_ / "real.ini", "0\r\n0\r\n");
  fs::create_symlink("real.ini", file_);
  ASSERT_TRUE(SaveConfigText(file_, "4\r\n2\r\n"));
  EXPECT_TRUE(fs::is_symlink(file_));
  EXPECT_EQ(Read(dir_ / "real.ini"), "4\r\n2\r\n");
}

// /proc takes no new file, not even from the superuser.
TEST_F(ConfigFilePosixTest, SaveRefusedInProc) {
  EXPECT_FALSE(SaveConfigText(fs::path("/proc") / kConfigFileName, "3\r\n1\r\n"));
  EXPECT_FALSE(fs::exists(fs::path("/proc") / kConfigFileName));
}

// Write protection by permission bits. The superuser passes over them (as it would have written
// the old file in place), so these cases need an ordinary user.
TEST_F(ConfigFilePosixTest, SaveRefusedByPermissions) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "permission bits do not stop the superuser";
  }
  Write(file_, "3\r\n1\r\n");
  fs::permissions(file_, fs::perms::owner_read);
  EXPECT_FALSE(SaveConfigText(file_, "5\r\n0\r\n")) << "write-protected config.ini";
  EXPECT_EQ(Read(file_), "3\r\n1\r\n");

  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(SaveConfigText(file_, "5\r\n0\r\n")) << "read-only directory";
  EXPECT_EQ(Read(file_), "3\r\n1\r\n");
}

// A write that fails part-way (here the file-size limit, which binds every user, stands in for a
// full disk) leaves the old file untouched and no temporary file behind.
TEST_F(ConfigFilePosixTest, SaveFailingPartWayKeepsTheOldFile) {
  Write(file_, "3\r\n1\r\n");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit tiny = old;
  tiny.rlim_cur = 3;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const bool saved = SaveConfigText(file_, "254\r\n3\r\n");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_FALSE(saved);
  EXPECT_EQ(Read(file_), "3\r\n1\r\n");
  EXPECT_EQ(Names(), std::vector<std::string>{kConfigFileName});
}

}  // namespace
}  // namespace zornik
