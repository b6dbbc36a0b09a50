// Where the journal lives when no folder is given (--data DIR): on Linux
// $XDG_DATA_HOME/zornik when that variable holds an absolute path, else $HOME/.local/share/zornik;
// on Windows %APPDATA%\zornik. The rules are pure; JournalFolder() takes this process's
// environment.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zornik {

// Nothing when neither path is absolute.
std::optional<std::filesystem::path> JournalFolderPosix(std::string_view xdgDataHome,
                                                        std::string_view home);
// Nothing when %APPDATA% is empty.
std::optional<std::filesystem::path> JournalFolderWindows(std::string_view appData);

// The folder for this process on this system.
std::optional<std::filesystem::path> JournalFolder();

}  // namespace zornik
