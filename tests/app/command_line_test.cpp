// The monitor's command line: which arguments ask for the help, and the help's text as the manual
// page is made from it.
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace zornik::app {
namespace {

TEST(ActionOf, HelpAnywhereElseQtsOwnArguments) {
  const struct {
    std::vector<std::string_view> args;
    StartAction action;
  } rows[] = {
      {{}, StartAction::kRun},
      {{"--help"}, StartAction::kHelp},
      {{"-h"}, StartAction::kHelp},
      {{"-platform", "offscreen", "--help"}, StartAction::kHelp},
      {{"-platform", "offscreen"}, StartAction::kRun},
      {{"-style", "fusion"}, StartAction::kRun},
      {{"--helpme"}, StartAction::kRun},
      {{"help"}, StartAction::kRun},
      {{"-help"}, StartAction::kRun},  // Qt's single-dash spelling is Qt's
  };
  for (const auto& row : rows) {
    std::string args;
    for (const std::string_view a : row.args) {
      args += std::string(a) + ' ';
    }
    EXPECT_EQ(ActionOf(row.args), row.action) << "arguments: " << args;
  }
}

// Columns as a terminal shows them: UTF-8 continuation bytes take none.
std::size_t Columns(const std::string& line) {
  std::size_t n = 0;
  for (const unsigned char c : line) {
    n += (c & 0xC0) != 0x80 ? 1 : 0;
  }
  return n;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// help2man keeps a file's entry together only when its name is at 2 columns and its description
// at 20 on the following lines; a paragraph starts at 0.
TEST(HelpText, FilesLaidOutForTheManualPage) {
  for (const HelpSystem system : {HelpSystem::kLinux, HelpSystem::kWindows}) {
    const std::vector<std::string> lines = Lines(HelpText(system));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().rfind("Usage: zornik ", 0), 0u) << lines.front();
    bool inFiles = false;
    for (const std::string& line : lines) {
      EXPECT_LE(Columns(line), 100u) << line;
      EXPECT_EQ(line.find('\t'), std::string::npos) << line;
      if (line == "Files:") {
        inFiles = true;
      } else if (inFiles && !line.empty()) {
        const std::size_t indent = line.find_first_not_of(' ');
        EXPECT_TRUE(indent == 0 || indent == 2 || indent == 20)
            << "indent " << indent << ": " << line;
      }
    }
    EXPECT_TRUE(inFiles);
  }
}

TEST(HelpText, NamesWhereEachSystemKeepsItsFiles) {
  const std::string onLinux = HelpText(HelpSystem::kLinux);
  for (const char* says :
       {"\n  config.ini\n", "in the current directory", "$XDG_CONFIG_HOME/zornik/ports/COMn",
        "\n  --data DIR ", "~/.local/share/zornik", "~/.config/zornik/ports/COMn",
        "\n  /dev/COMn\n", "\n  /dev/ttyS0-31, /dev/ttyUSB0-31, /dev/ttyACM0-31\n", "dialout"}) {
    EXPECT_NE(onLinux.find(says), std::string::npos) << says;
  }
  const std::string windows = HelpText(HelpSystem::kWindows);
  EXPECT_NE(windows.find("\n  config.ini\n"), std::string::npos);
  EXPECT_NE(windows.find("in the folder the program is started in"), std::string::npos);
  EXPECT_NE(windows.find("\n  --data DIR "), std::string::npos);
  EXPECT_NE(windows.find("%APPDATA%\\zornik"), std::string::npos);
  for (const char* absent : {"/dev/", "XDG_CONFIG_HOME", ".config", "dialout"}) {
    EXPECT_EQ(windows.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
}  // namespace zornik::app
