#include "line/PortHolder.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace zornik {
namespace {

// /proc/locks as the system writes it: the device's major and minor in hex, the inode in decimal;
// a waiter's line ("->") and the other kinds of lock are not holders.
TEST(FlockHolder, FindsTheProcessHoldingTheDevice) {
  const std::string_view locks =
      "1: POSIX  ADVISORY  WRITE 700 00:1b:42 0 EOF\n"
      "2: FLOCK  ADVISORY  WRITE 812 00:1a:42 0 EOF\n"
      "2: -> FLOCK  ADVISORY  WRITE 913 00:1a:42 0 EOF\n"
      "3: FLOCK  ADVISORY  WRITE 555 fe:00:5449290 0 EOF\n"
      "4: FLOCK  ADVISORY  WRITE x 00:1a:43 0 EOF\n"
      "5: FLOCK broken\n";
  EXPECT_EQ(FlockHolder(locks, 0, 0x1a, 42), 812);
  EXPECT_EQ(FlockHolder(locks, 0xfe, 0, 5449290), 555);
  EXPECT_EQ(FlockHolder(locks, 0, 0x1b, 42), std::nullopt);  // a POSIX lock
  EXPECT_EQ(FlockHolder(locks, 0, 0x1a, 43), std::nullopt);  // no process number
  EXPECT_EQ(FlockHolder(locks, 0, 0x1a, 4), std::nullopt);
  EXPECT_EQ(FlockHolder("", 0, 0x1a, 42), std::nullopt);
}

#ifdef __linux__
// A line this process has taken is named with this program's name and number.
TEST(LineHolder, NamesTheProcessThatTookTheLine) {
  int controller = -1;
  int line = -1;
  char name[256] = {};
  ASSERT_EQ(::openpty(&controller, &line, name, nullptr, nullptr), 0);
  EXPECT_EQ(LineHolder(name), "");
  ASSERT_EQ(::flock(line, LOCK_EX | LOCK_NB), 0);
  const std::string holder = LineHolder(name);
  EXPECT_NE(holder.find("процесс " + std::to_string(::getpid())), std::string::npos) << holder;
  EXPECT_EQ(holder.rfind("line_test", 0), 0U) << holder;
  ::close(line);
  ::close(controller);
  EXPECT_EQ(LineHolder("/no/such/device"), "");
}
#endif

}  // namespace
}  // namespace zornik
