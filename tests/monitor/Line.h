// Pieces for tests on a real line: a checksum of the test's own (bit by bit, not the table of the
// protocol library), hex texts, and a pseudo-terminal that the monitor opens as "COMn" while the
// test plays the device, or relays to a simulator, on its far end.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/Hex.h"
#include "tests/common/WriteAll.h"

namespace zornik::test {

using Bytes = std::vector<std::uint8_t>;

// CRC-16/MODBUS, bit by bit: polynomial 0xA001 (reflected 0x8005), start 0xFFFF.
inline std::uint16_t BitwiseCrc(const Bytes& bytes, std::size_t count) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001U)
                            : static_cast<std::uint16_t>(crc >> 1);
    }
  }
  return crc;
}

inline Bytes WithCrc(Bytes bytes) {
  const std::uint16_t crc = BitwiseCrc(bytes, bytes.size());
  bytes.push_back(static_cast<std::uint8_t>(crc & 0xFF));
  bytes.push_back(static_cast<std::uint8_t>(crc >> 8));
  return bytes;
}

inline bool CrcRight(const Bytes& frame) {
  if (frame.size() < 3) {
    return false;
  }
  const std::uint16_t crc = BitwiseCrc(frame, frame.size() - 2);
  return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

// A pseudo-terminal whose near end the monitor opens as "COM<number>" (a link in
// $XDG_CONFIG_HOME/zornik/ports). A thread serves the far end: each chunk the monitor writes
// goes to `fromMonitor`, which may answer through Send(). Stopped (and the link removed) when the
// object goes.
class MonitorLine {
 public:
  explicit MonitorLine(int comNumber) {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
      throw std::runtime_error("openpty failed");
    }
    termios t{};
    tcgetattr(slave_, &t);
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    const char* home = std::getenv("XDG_CONFIG_HOME");
    if (home == nullptr) {
      throw std::runtime_error("XDG_CONFIG_HOME is not set");
    }
    const std::filesystem::path folder = std::filesystem::path(home) / "zornik" / "ports";
    std::filesystem::create_directories(folder);
    link_ = folder / ("COM" + std::to_string(comNumber));
    std::filesystem::create_symlink(name, link_);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }

  ~MonitorLine() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove(link_, ignored);
    close(wake_);
    close(slave_);
    close(master_);
  }
  MonitorLine(const MonitorLine&) = delete;
  MonitorLine& operator=(const MonitorLine&) = delete;

  // Starts serving. `fromMonitor` runs on the serving thread for every chunk the monitor wrote;
  // `other` (optional) is a further descriptor to watch, with `fromOther` for what it gives.
  void Serve(std::function<void(const Bytes&)> fromMonitor) {
    fromMonitor_ = std::move(fromMonitor);
    thread_ = std::thread([this] { Run(); });
  }

  void WatchOther(int fd, std::function<void(const Bytes&)> fromOther) {
    const std::lock_guard lock(mutex_);
    other_ = fd;
    fromOther_ = std::move(fromOther);
    Wake();
  }

  // Writes bytes to the monitor (any thread).
  void Send(const Bytes& bytes) { WriteAll(master_, bytes); }

  void Stop() {
    if (thread_.joinable()) {
      stop_ = true;
      Wake();
      thread_.join();
    }
  }

 private:
  void Wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wake_, &one, sizeof one);
  }

  void Run() {
    std::uint8_t buffer[512];
    while (!stop_) {
      int other;
      std::function<void(const Bytes&)> fromOther;
      {
        const std::lock_guard lock(mutex_);
        other = other_;
        fromOther = fromOther_;
      }
      pollfd p[3] = {{wake_, POLLIN, 0}, {master_, POLLIN, 0}, {other, POLLIN, 0}};
      if (poll(p, other >= 0 ? 3 : 2, -1) < 0) {
        continue;
      }
      if (p[0].revents != 0) {
        std::uint64_t v;
        [[maybe_unused]] const ssize_t n = read(wake_, &v, sizeof v);
        continue;
      }
      if ((p[1].revents & POLLIN) != 0) {
        const ssize_t n = read(master_, buffer, sizeof buffer);
        if (n > 0) {
          fromMonitor_(Bytes(buffer, buffer + n));
        }
      } else if (p[1].revents != 0) {
        // The monitor has the line closed (POLLHUP): look again a little later.
        pollfd w{wake_, POLLIN, 0};
        poll(&w, 1, 20);
      }
      if (other >= 0 && (p[2].revents & POLLIN) != 0) {
        const ssize_t n = read(other, buffer, sizeof buffer);
        if (n > 0) {
          fromOther(Bytes(buffer, buffer + n));
        }
      }
    }
  }

  int master_ = -1;
  int slave_ = -1;  // held open so the far end never sees the line hang up
  int wake_ = -1;
  std::filesystem::path link_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::function<void(const Bytes&)> fromMonitor_;
  std::mutex mutex_;
  int other_ = -1;
  std::function<void(const Bytes&)> fromOther_;
};

// Cuts the requests out of what the monitor writes: status query (4 bytes), register read (8),
// register write (9 + byte count); anything else is dropped byte by byte.
class RequestCutter {
 public:
  std::vector<Bytes> Feed(const Bytes& chunk) {
    pending_.insert(pending_.end(), chunk.begin(), chunk.end());
    std::vector<Bytes> requests;
    for (;;) {
      if (pending_.size() < 2) {
        break;
      }
      std::size_t length = 0;
      switch (pending_[1]) {
        case 0x07:
          length = 4;
          break;
        case 0x03:
          length = 8;
          break;
        case 0x10:
          length = pending_.size() >= 7 ? 9U + pending_[6] : 0;
          break;
        default:
          pending_.erase(pending_.begin());
          continue;
      }
      if (length == 0 || pending_.size() < length) {
        break;
      }
      requests.emplace_back(pending_.begin(), pending_.begin() + static_cast<long>(length));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(length));
    }
    return requests;
  }

 private:
  Bytes pending_;
};

// Opens the far end of a simulator's pseudo-terminal the way a master does, raw.
inline int OpenRaw(const std::string& path) {
  const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    throw std::runtime_error("cannot open " + path);
  }
  termios t{};
  tcgetattr(fd, &t);
  cfmakeraw(&t);
  tcsetattr(fd, TCSANOW, &t);
  return fd;
}

}  // namespace zornik::test
