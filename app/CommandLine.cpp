#include "app/CommandLine.h"

#include <algorithm>
#include <initializer_list>

#include "config/ConfigFile.h"
#include "line/PortNames.h"

namespace zornik::app {

StartAction ActionOf(const std::vector<std::string_view>& args) {
  const bool help = std::any_of(args.begin(), args.end(),
                                [](std::string_view a) { return a == "--help" || a == "-h"; });
  return help ? StartAction::kHelp : StartAction::kRun;
}

namespace {

// "/dev/ttyS0-31" for COM numbers first..last of the fixed table.
std::string TableRange(int first, int last) {
  const std::string from = FixedPortPath(first).value_or("");
  const std::string to = FixedPortPath(last).value_or("");
  std::size_t digits = from.size();
  while (digits > 0 && from[digits - 1] >= '0' && from[digits - 1] <= '9') {
    --digits;
  }
  return from + "-" + to.substr(digits);
}

// A file's entry: its name at 2 columns, its description on the following lines at 20 (a manual
// page made with help2man keeps such an entry together).
std::string FileEntry(const std::string& name, std::initializer_list<std::string_view> lines) {
  std::string entry = "  " + name + "\n";
  for (const std::string_view line : lines) {
    entry += std::string(20, ' ');
    entry += line;
    entry += '\n';
  }
  return entry;
}

}  // namespace

std::string HelpText(HelpSystem system) {
  const std::string config = kConfigFileName;
  std::string text = R"(Usage: zornik [--data DIR] [QT-OPTION]...
Watches ZORNIK mains power supplies with a backup battery (UPS) on an RS-485 line: the monitor is
the Modbus RTU master on a serial port. It finds the devices on the line, polls the chosen one
every 500 ms, shows its voltages, charge current, charge level, battery temperature and status
lamps, and writes its five settings. The port and the baud rate are chosen in the window
("Соединение", "Настройки...") and kept in )" +
                     config + R"(.

Options:
  -h, --help            print this text and exit
  --data DIR            keep the journal, the history and zornik.ini in DIR instead of
                        )" +
                     std::string(system == HelpSystem::kWindows
                                     ? "%APPDATA%\\zornik"
                                     : "$XDG_DATA_HOME/zornik (by default ~/.local/share/zornik)") +
                     R"(
Qt's own options, such as -platform NAME or -style NAME, are passed to Qt.

Files:
)";
  if (system == HelpSystem::kWindows) {
    return text + FileEntry(config, {
                                        "in the folder the program is started in: the COM port",
                                        "(COM1-COM255) and the baud rate, written by \"Сохранить\"",
                                        "in the settings window. Without it the program says so",
                                        "once at the start and uses COM1 at 4800 baud.",
                                    });
  }
  text += FileEntry(config, {
                                "in the current directory: the COM port and the baud rate, written",
                                "by \"Сохранить\" in the settings window. Without it the program",
                                "says so once at the start and uses COM1 at 4800 baud.",
                            });
  text += FileEntry("~/.config/zornik/ports/COMn",
                    {
                        "($XDG_CONFIG_HOME/zornik/ports/COMn when XDG_CONFIG_HOME is set)",
                        "the first place where COMn is looked up: a link to any device, made",
                        "by the user, for example to a name under /dev/serial/by-id/, which",
                        "stays with the same USB adapter.",
                    });
  text += FileEntry("/dev/COMn", {
                                     "the next: a link for the whole machine, for example made by",
                                     "a udev rule.",
                                 });
  text += FileEntry(TableRange(1, 32) + ", " + TableRange(33, 64) + ", " + TableRange(65, 96),
                    {
                        "COM1-32, COM33-64 and COM65-96 when there is no link: the first USB",
                        "adapter is COM33.",
                    });
  text += R"(
The serial devices belong to the group dialout: a user opens them after "adduser USER dialout"
and a new login.
)";
  return text;
}

}  // namespace zornik::app
