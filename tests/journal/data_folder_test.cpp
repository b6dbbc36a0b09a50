// Where the journal lives when no folder is given.
#include <gtest/gtest.h>

#include "journal/DataFolder.h"

namespace zornik::test {
namespace {

// Passes the rules plain strings in place of environment variables, so both platforms' rules run
// on any system. An absolute data path wins, an empty or relative one gives way to the home
// folder, and without an absolute home there is no folder.
TEST(JournalFolderRules, PosixAndWindows) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* folder;  // nullptr: none
  };
  const Case cases[] = {
      {"/data", "/home/op", "/data/zornik"},
      {"", "/home/op", "/home/op/.local/share/zornik"},
      {"relative/data", "/home/op", "/home/op/.local/share/zornik"},
      {"", "", nullptr},
      {"", "op", nullptr},
  };
  for (const Case& c : cases) {
    const auto folder = JournalFolderPosix(c.xdg, c.home);
    if (c.folder == nullptr) {
      EXPECT_FALSE(folder.has_value()) << c.xdg << " " << c.home;
    } else {
      ASSERT_TRUE(folder.has_value());
      // generic_string uses forward slashes on Windows too.
      EXPECT_EQ(folder->generic_string(), c.folder);
    }
  }
  EXPECT_FALSE(JournalFolderWindows("").has_value());
  EXPECT_EQ(JournalFolderWindows("C:/Users/op/AppData/Roaming")->generic_string(),
            "C:/Users/op/AppData/Roaming/zornik");
}

}  // namespace
}  // namespace zornik::test
