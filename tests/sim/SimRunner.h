// zornik-sim as a child process for tests, without threads in the test process: started with
// posix_spawn in a folder of its own, its first output line (the line's path) read with a
// deadline, its standard error kept in a file, and always stopped and reaped when the object goes.
// MasterLine plays the master's end of the line. Other tests can use both; the program's path comes
// from the ZORNIK_SIM_PROGRAM compile definition ($<TARGET_FILE:zornik-sim>).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteAll.h"

namespace zornik::simtest {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using test::MsUntil;

using test::TempDir;

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Environment changes for the child: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class SimRunner {
 public:
  static constexpr milliseconds kStartLimit{20000};

  SimRunner(const std::vector<std::string>& args, const EnvChanges& env = {}) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    stdout_ = out[0];
    std::vector<std::string> argv{ZORNIK_SIM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
      child_.emplace(argv, Environment(env), [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, StderrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // In its own folder: whatever it makes at a relative path goes when the runner goes.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
      });
    } catch (...) {
      close(out[1]);
      throw;
    }
    close(out[1]);
  }

  ~SimRunner() {
    child_.reset();  // stopped before its output is closed
    if (stdout_ >= 0) {
      close(stdout_);
    }
  }
  SimRunner(const SimRunner&) = delete;
  SimRunner& operator=(const SimRunner&) = delete;

  // The first line of standard output: the path of the line. Empty when the program ends or
  // stays silent past the limit.
  std::string Path(milliseconds limit = kStartLimit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
      const auto newline = out_.find('\n');
      if (newline != std::string::npos) {
        return out_.substr(0, newline);
      }
      if (!ReadOut(deadline)) {
        return {};
      }
    }
  }

  // Everything the program wrote to standard output until it closed it (it ends first).
  std::string AllOutput(milliseconds limit = kStartLimit) {
    const auto deadline = Clock::now() + limit;
    while (ReadOut(deadline)) {
    }
    return out_;
  }

  // Waits for the program to end by itself; its exit status, or nullopt past the limit.
  std::optional<int> WaitExit(milliseconds limit) { return child_->Wait(limit); }

  // Sends `signal` and waits for the end (SIGKILL after the limit). The exit status, or
  // 128 + signal number when a signal ended it.
  int Stop(int signal = SIGTERM, milliseconds limit = milliseconds(10000)) {
    return child_->Stop(signal, limit);
  }

  bool Running() const { return child_->Running(); }
  pid_t pid() const { return child_->pid(); }
  std::string Stderr() const { return ReadFile(StderrPath()); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // How often the program has gone to sleep and been woken so far (its voluntary context
  // switches, from /proc); -1 when that cannot be read.
  long Wakeups() const {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid()) + "/status"));
    for (std::string line; std::getline(in, line);) {
      constexpr std::string_view kField = "voluntary_ctxt_switches:";
      if (line.starts_with(kField)) {
        return std::stol(line.substr(kField.size()));
      }
    }
    return -1;
  }

  // CPU time the program has used so far (user and system), from /proc.
  milliseconds CpuTime() const {
    std::istringstream in(ReadFile("/proc/" + std::to_string(pid()) + "/stat"));
    std::string field;
    std::vector<std::string> fields;
    // The command name may hold spaces: start after its closing parenthesis.
    std::getline(in, field, ')');
    while (in >> field) {
      fields.push_back(field);
    }
    if (fields.size() < 13) {
      return milliseconds(-1);
    }
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
    return milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
  }

 private:
  static std::vector<std::string> Environment(const EnvChanges& changes) {
    std::vector<std::string> set;
    std::vector<std::string> unset;
    for (const auto& [name, value] : changes) {
      if (value) {
        set.push_back(name + "=" + *value);
      } else {
        unset.push_back(name);
      }
    }
    return test::Environment(set, unset);
  }

  std::string StderrPath() const { return (dir_.path() / "stderr.txt").string(); }

  // Reads more of standard output; false at its end or past the deadline.
  bool ReadOut(Clock::time_point deadline) {
    pollfd p{stdout_, POLLIN, 0};
    if (poll(&p, 1, MsUntil(deadline)) != 1) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  TempDir dir_;
  int stdout_ = -1;
  std::string out_;
  std::optional<test::ChildProcess> child_;
};

// The master's end of a line: opened raw 8N2, non-blocking.
class MasterLine {
 public:
  explicit MasterLine(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    MakeRaw(fd_);
    tcflush(fd_, TCIOFLUSH);  // as a master does when it opens a port: nothing stale
  }
  explicit MasterLine(int fd) : fd_(fd) {}
  ~MasterLine() { Close(); }
  MasterLine(const MasterLine&) = delete;
  MasterLine& operator=(const MasterLine&) = delete;

  static void MakeRaw(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    t.c_cflag |= CSTOPB | CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &t);
  }

  void Close() {
    if (fd_ >= 0) {
      close(fd_);
      fd_ = -1;
    }
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    if (!test::WriteAll(fd_, bytes)) {
      throw std::runtime_error("write failed");
    }
  }

  // Reads until `count` bytes have come or the limit passes; each read() is one chunk.
  std::vector<std::vector<std::uint8_t>> ReadChunks(std::size_t count, milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::size_t got = 0;
    while (got < count && Clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, MsUntil(deadline)) != 1 || (p.revents & POLLIN) == 0) {
        break;
      }
      std::uint8_t buffer[4096];
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, count - got));
      if (n > 0) {
        chunks.emplace_back(buffer, buffer + n);
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the other end is gone
      }
    }
    return chunks;
  }

  std::vector<std::uint8_t> Read(std::size_t count, milliseconds limit = milliseconds(5000)) {
    std::vector<std::uint8_t> all;
    for (const auto& c : ReadChunks(count, limit)) {
      all.insert(all.end(), c.begin(), c.end());
    }
    return all;
  }

  // Sends a request and reads a reply of the given length.
  std::vector<std::uint8_t> Exchange(const std::vector<std::uint8_t>& request,
                                     std::size_t reply_length) {
    Send(request);
    return Read(reply_length);
  }

  int fd() const { return fd_; }

 private:
  int fd_ = -1;
};

// Trace lines of the file at `path`, once at least `count` of them satisfy `match` (or the
// limit passes: then whatever is there). The file is looked at every few milliseconds.
template <typename Match>
std::vector<std::string> WaitForTrace(const std::string& path, std::size_t count, Match match,
                                      milliseconds limit = milliseconds(10000)) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::size_t matching = 0;
    for (std::string line; std::getline(in, line);) {
      matching += match(line) ? 1 : 0;
      lines.push_back(line);
    }
    if (matching >= count || Clock::now() >= deadline) {
      return lines;
    }
    poll(nullptr, 0, 2);  // the file gives no event to wait on
  }
}

}  // namespace zornik::simtest
