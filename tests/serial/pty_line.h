// A pseudo-terminal standing in for the serial line: the port under test opens the terminal side
// through a COMn link in a temporary port folder, and the test plays the device on the master
// side.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/ConfigHome.h"
#include "tests/common/WriteAll.h"

namespace zornik::test {

using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

// A fresh $XDG_CONFIG_HOME holding zornik/ports for as long as the object lives.
class PortFolder {
 public:
  PortFolder() { std::filesystem::create_directories(Ports()); }

  std::filesystem::path Ports() const { return home_.path() / "zornik" / "ports"; }

  // Points COM(portIndex + 1) at `target`.
  void Link(int portIndex, const std::filesystem::path& target) const {
    std::filesystem::create_symlink(target, Ports() / ("COM" + std::to_string(portIndex + 1)));
  }

 private:
  ConfigHome home_;
};

// The device's end of the line.
class PtyLine {
 public:
  PtyLine() {
    int terminal = -1;
    char name[256] = {};
    if (openpty(&master_, &terminal, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    ::close(terminal);  // the port under test opens it by name
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    termios raw{};
    tcgetattr(master_, &raw);
    cfmakeraw(&raw);
    tcsetattr(master_, TCSANOW, &raw);
  }
  ~PtyLine() { CloseFarEnd(); }
  PtyLine(const PtyLine&) = delete;
  PtyLine& operator=(const PtyLine&) = delete;

  const std::string& TerminalPath() const { return path_; }
  int Master() const { return master_; }

  // Unplugs the line: the terminal side sees a hang-up from now on.
  void CloseFarEnd() {
    if (master_ >= 0) {
      ::close(master_);
      master_ = -1;
    }
  }

  // The device sends.
  void Write(const Bytes& bytes) const {
    if (!WriteAll(master_, bytes)) {
      throw std::runtime_error("write to the line failed");
    }
  }

  // The device receives `count` bytes, or what came before the deadline.
  Bytes Read(std::size_t count, std::chrono::milliseconds within = 5000ms) const {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        continue;
      }
      std::uint8_t buffer[256];
      const ssize_t n = ::read(master_, buffer, std::min(sizeof buffer, count - got.size()));
      if (n > 0) {
        got.insert(got.end(), buffer, buffer + n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;
      }
    }
    return got;
  }

 private:
  int master_ = -1;
  std::string path_;
};

}  // namespace zornik::test
