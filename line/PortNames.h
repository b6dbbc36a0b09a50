// COM names and the device a port index names, the same for the monitor and for zornik-sim.
// Index i names "COM(i+1)"; on this system "COMn" resolves, first match wins, to
//   1. the entry COMn in the user's port folder ($XDG_CONFIG_HOME/zornik/ports, by default
//      ~/.config/zornik/ports), a link that points a COM number at any device;
//   2. /dev/COMn (udev rules can make such links);
//   3. the fixed table COM1-32 -> /dev/ttyS0-31, COM33-64 -> /dev/ttyUSB0-31,
//      COM65-96 -> /dev/ttyACM0-31.
// Anything else names no port. The rules are pure functions: the environment comes in as
// arguments and the existence test is passed in. The overloads without them (PortNamesPosix.cpp)
// take this process's environment and file system.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornik {

// The highest COM number a name may carry, as on Windows.
inline constexpr int kMaxComNumber = 255;

// "COM(portIndex + 1)"; nothing for a negative index or one without a COM number.
std::optional<std::string> ComNameOfIndex(int portIndex);

// The port index of a COM name typed by a person: "COMn" in any case, n from 1 to kMaxComNumber
// without leading zeros; "com7" gives 6. Nothing for any other text.
std::optional<int> IndexOfComName(std::string_view name);

// The user's port folder: $XDG_CONFIG_HOME/zornik/ports when that variable holds an absolute path,
// else $HOME/.config/zornik/ports when the home folder is known (absolute); empty otherwise.
std::string UserPortFolder(std::string_view xdgConfigHome, std::string_view home);

// The same for this process: its XDG_CONFIG_HOME and HOME, or the home folder of the user's
// account when HOME is not set.
std::string UserPortFolder();

// The fixed device of COMn for n in 1-96, nothing otherwise.
std::optional<std::string> FixedPortPath(int comNumber);

// Tells whether a folder entry exists (a dangling link counts as existing).
using EntryExists = std::function<bool(const std::string& path)>;

// The device path that port `portIndex` names, or nothing. `userPortFolder` may be empty (no
// folder). A table entry is returned without an existence test: a missing device fails to open.
std::optional<std::string> ResolvePortPath(int portIndex, std::string_view userPortFolder,
                                           const EntryExists& exists);

// The same with this process's environment and file system.
std::optional<std::string> ResolvePortPath(int portIndex);

}  // namespace zornik
