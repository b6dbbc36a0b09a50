// The port folder and the port-name resolution with this process's environment and file system.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "line/PortNames.h"

namespace zornik {

namespace {

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// $HOME, or the home folder of the user's account when HOME is not set.
std::string HomeFolder() {
  std::string home = EnvironmentValue("HOME");
  if (!home.empty()) {
    return home;
  }
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> text(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, text.data(), text.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr) {
    home = found->pw_dir;
  }
  return home;
}

bool EntryPresent(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string UserPortFolder() {
  return UserPortFolder(EnvironmentValue("XDG_CONFIG_HOME"), HomeFolder());
}

std::optional<std::string> ResolvePortPath(int portIndex) {
  return ResolvePortPath(portIndex, UserPortFolder(), EntryPresent);
}

}  // namespace zornik
