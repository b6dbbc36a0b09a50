// The monitor's command line: --help prints what the program does and where it keeps its files,
// before any window system is touched (the manual page is made from it); every other argument is
// left to Qt (-platform NAME, -style NAME, ...). No Qt, no system calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zornik::app {

enum class StartAction { kRun, kHelp };

// kHelp when any argument is "--help" or "-h", else kRun.
StartAction ActionOf(const std::vector<std::string_view>& args);

// Whose files the help describes: config.ini's place and the ports differ.
enum class HelpSystem { kLinux, kWindows };

// The text of --help, lines within 100 columns.
std::string HelpText(HelpSystem system);

}  // namespace zornik::app
