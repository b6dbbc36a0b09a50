#include "journal/DataFolder.h"

#include <cstdlib>

namespace zornik {

std::optional<std::filesystem::path> JournalFolderPosix(std::string_view xdgDataHome,
                                                        std::string_view home) {
  // Relative values are ignored, as the XDG base directory rules say.
  if (!xdgDataHome.empty() && xdgDataHome.front() == '/') {
    return std::filesystem::path(xdgDataHome) / "zornik";
  }
  if (!home.empty() && home.front() == '/') {
    return std::filesystem::path(home) / ".local" / "share" / "zornik";
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> JournalFolderWindows(std::string_view appData) {
  if (appData.empty()) {
    return std::nullopt;
  }
  return std::filesystem::path(appData) / "zornik";
}

std::optional<std::filesystem::path> JournalFolder() {
#ifdef _WIN32
  // %APPDATA% as UTF-16, so a user name in any alphabet survives.
  const wchar_t* appData = _wgetenv(L"APPDATA");
  if (appData == nullptr || *appData == L'\0') {
    return std::nullopt;
  }
  return std::filesystem::path(appData) / "zornik";
#else
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  return JournalFolderPosix(xdg != nullptr ? xdg : "", home != nullptr ? home : "");
#endif
}

}  // namespace zornik
