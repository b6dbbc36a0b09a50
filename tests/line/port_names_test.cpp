#include "line/PortNames.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>

namespace zornik {
namespace {

TEST(ComNameOfIndex, IndexZeroIsCom1) {
  EXPECT_EQ(ComNameOfIndex(0), "COM1");
  EXPECT_EQ(ComNameOfIndex(11), "COM12");
  EXPECT_EQ(ComNameOfIndex(19), "COM20");
  EXPECT_EQ(ComNameOfIndex(254), "COM255");
  EXPECT_EQ(ComNameOfIndex(-1), std::nullopt);
  EXPECT_EQ(ComNameOfIndex(INT_MIN), std::nullopt);
  EXPECT_EQ(ComNameOfIndex(INT_MAX), std::nullopt);
}

TEST(IndexOfComName, TypedNames) {
  const struct {
    const char* name;
    std::optional<int> index;
  } rows[] = {
      {"COM1", 0},
      {"com7", 6},
      {"Com12", 11},
      {"cOM255", 254},
      {"COM0", std::nullopt},
      {"COM256", std::nullopt},
      {"COM01", std::nullopt},
      {"COM", std::nullopt},
      {"COM-1", std::nullopt},
      {"COM+1", std::nullopt},
      {"COM1 ", std::nullopt},
      {" COM1", std::nullopt},
      {"COM1x", std::nullopt},
      {"LPT1", std::nullopt},
      {"CON1", std::nullopt},
      {"", std::nullopt},
      {"COM99999999999", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IndexOfComName(row.name), row.index);
  }
}

// Every name a person may type is the name of the index it gives, so the simulator's link and
// the monitor's port are the same COM number.
TEST(IndexOfComName, InverseOfComNameOfIndex) {
  for (int index = 0; index < kMaxComNumber; ++index) {
    const std::optional<std::string> name = ComNameOfIndex(index);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(IndexOfComName(*name), index) << *name;
  }
  EXPECT_EQ(IndexOfComName(*ComNameOfIndex(kMaxComNumber)), std::nullopt);
}

struct FolderRow {
  const char* xdgConfigHome;
  const char* home;
  const char* folder;
};

TEST(UserPortFolder, FromTheEnvironment) {
  const FolderRow rows[] = {
      {"/cfg", "/home/op", "/cfg/zornik/ports"},
      {"/cfg/", "/home/op", "/cfg/zornik/ports"},
      {"", "/home/op", "/home/op/.config/zornik/ports"},
      {"", "/home/op/", "/home/op/.config/zornik/ports"},
      {"relative/cfg", "/home/op", "/home/op/.config/zornik/ports"},  // only absolute counts
      {"", "/", "/.config/zornik/ports"},
      {"/", "", "/zornik/ports"},
      {"", "", ""},
      {"", "relative", ""},
      {"relative/cfg", "relative", ""},
      {"/x/cfg", "", "/x/cfg/zornik/ports"},
  };
  for (const FolderRow& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "XDG_CONFIG_HOME='" << row.xdgConfigHome << "' HOME='" << row.home << "'");
    EXPECT_EQ(UserPortFolder(row.xdgConfigHome, row.home), row.folder);
  }
}

struct ResolveRow {
  int portIndex;
  const char* folder;              // the user's port folder, "" for none
  std::set<std::string> existing;  // entries present on the file system
  std::optional<std::string> path;
};

TEST(ResolvePortPath, FirstMatchWins) {
  const char* folder = "/home/op/.config/zornik/ports";
  const ResolveRow rows[] = {
      // The fixed table.
      {0, "", {}, "/dev/ttyS0"},
      {31, "", {}, "/dev/ttyS31"},
      {32, "", {}, "/dev/ttyUSB0"},
      {63, "", {}, "/dev/ttyUSB31"},
      {64, "", {}, "/dev/ttyACM0"},
      {95, "", {}, "/dev/ttyACM31"},
      {96, "", {}, std::nullopt},
      {254, "", {}, std::nullopt},
      {-1, "", {}, std::nullopt},
      {INT_MAX, "", {}, std::nullopt},
      // /dev/COMn before the table.
      {0, "", {"/dev/COM1"}, "/dev/COM1"},
      {199, "", {"/dev/COM200"}, "/dev/COM200"},
      // The user's link before everything.
      {0,
       folder,
       {"/home/op/.config/zornik/ports/COM1", "/dev/COM1"},
       "/home/op/.config/zornik/ports/COM1"},
      {4, folder, {"/home/op/.config/zornik/ports/COM5"}, "/home/op/.config/zornik/ports/COM5"},
      {199,
       folder,
       {"/home/op/.config/zornik/ports/COM200"},
       "/home/op/.config/zornik/ports/COM200"},
      // Links of other numbers do not count.
      {0, folder, {"/home/op/.config/zornik/ports/COM10", "/dev/COM10"}, "/dev/ttyS0"},
      {33, folder, {}, "/dev/ttyUSB1"},
      // Without a folder the folder is not looked at.
      {0, "", {"/COM1"}, "/dev/ttyS0"},
  };
  for (const ResolveRow& row : rows) {
    SCOPED_TRACE(testing::Message()
                 << "index " << row.portIndex << " folder '" << row.folder << "'");
    const auto exists = [&](const std::string& path) { return row.existing.count(path) > 0; };
    EXPECT_EQ(ResolvePortPath(row.portIndex, row.folder, exists), row.path);
  }
}

}  // namespace
}  // namespace zornik
