// A fresh $XDG_CONFIG_HOME for a test on a POSIX system (the user's port folder lives below it).
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/common/TempDir.h"

namespace zornik::test {

// A fresh $XDG_CONFIG_HOME for this process as long as the object lives; the variable's previous
// value comes back afterwards.
class ConfigHome {
 public:
  ConfigHome() {
    if (const char* previous = std::getenv("XDG_CONFIG_HOME")) {
      previous_ = previous;
    }
    setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
  }
  ~ConfigHome() {
    if (previous_) {
      setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  ConfigHome(const ConfigHome&) = delete;
  ConfigHome& operator=(const ConfigHome&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  TempDir dir_{"zornik-home-"};
  std::optional<std::string> previous_;
};

}  // namespace zornik::test
