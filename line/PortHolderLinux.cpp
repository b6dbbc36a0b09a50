#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <sstream>

#include "line/PortHolder.h"

namespace zornik {

std::string LineHolder(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return {};
  }
  std::ifstream locks("/proc/locks");
  std::stringstream text;
  text << locks.rdbuf();
  const std::optional<long> pid = FlockHolder(text.str(), major(st.st_dev), minor(st.st_dev),
                                              static_cast<std::uint64_t>(st.st_ino));
  if (!pid) {
    return {};
  }
  std::ifstream comm("/proc/" + std::to_string(*pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  const std::string process = "процесс " + std::to_string(*pid);
  return name.empty() ? process : name + ", " + process;
}

}  // namespace zornik
