// From a port index to the device the monitor opens. Index i names "COM(i+1)"; on this system
// "COMn" resolves, first match wins, to
//   1. the entry COMn in the user's port folder ($XDG_CONFIG_HOME/zornik/ports, by default
//      ~/.config/zornik/ports), a link that points a COM number at any device;
//   2. /dev/COMn (udev rules can make such links);
//   3. the fixed table COM1-32 -> /dev/ttyS0-31, COM33-64 -> /dev/ttyUSB0-31,
//      COM65-96 -> /dev/ttyACM0-31.
// Anything else names no port. Pure functions: the environment comes in as arguments and the
// existence test is passed in.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zornik {

// "COM(portIndex + 1)"; nothing for a negative index or one without a COM number.
std::optional<std::string> ComName(int portIndex);

// The user's port folder: $XDG_CONFIG_HOME/zornik/ports when that variable holds an absolute path,
// else $HOME/.config/zornik/ports when the home folder is known (absolute); empty otherwise.
std::string UserPortFolder(std::string_view xdgConfigHome, std::string_view home);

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
