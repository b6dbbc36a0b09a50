// zornik-sim as a child process of a test, started and watched one way for every test, without a
// thread in the test: started with posix_spawn with the test's options and environment changes,
// in a folder of its own (whatever it makes at a relative path goes when the harness goes); ready
// once its first line of standard output (the path of its line) has come, read with a deadline;
// its standard error (its messages, and the trace with --trace) kept in a file the test reads at
// any time; its wakeups and CPU time from /proc; always stopped and reaped when the object goes.
// MasterLine plays the master's end of a line. The program's path comes from the
// ZORNIK_SIM_PROGRAM compile definition ($<TARGET_FILE:zornik-sim>).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/Hex.h"
#include "tests/common/TempDir.h"
#include "tests/common/WriteAll.h"

namespace zornik::test {

// The whole lines of the file at `path` (a last line still being written is left out).
inline std::vector<std::string> ReadLines(const std::filesystem::path& path) {
  std::string text = FileText(path);
  const auto end = text.rfind('\n');
  text.resize(end == std::string::npos ? 0 : end + 1);
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The lines of the file at `path` (a trace), once at least `count` of them satisfy `match` (or the
// limit passes: then whatever is there). The file is looked at every few milliseconds.
template <typename Match>
std::vector<std::string> WaitForTrace(const std::filesystem::path& path, std::size_t count,
                                      Match match,
                                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::vector<std::string> lines = ReadLines(path);
    const auto matching =
        static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), match));
    if (matching >= count || std::chrono::steady_clock::now() >= deadline) {
      return lines;
    }
    ::poll(nullptr, 0, 2);  // the file gives no event to wait on
  }
}

// One line of zornik-sim's trace: "12.345 RX 01 07 41 E2" (ms: 12345).
struct TraceFrame {
  long ms = 0;
  std::string direction;  // RX, TX or NOISE
  std::vector<std::uint8_t> bytes;
};

inline std::optional<TraceFrame> ParseTrace(const std::string& line) {
  std::istringstream in(line);
  std::string time;
  TraceFrame f;
  if (!(in >> time >> f.direction)) {
    return std::nullopt;
  }
  if (f.direction != "RX" && f.direction != "TX" && f.direction != "NOISE") {
    return std::nullopt;
  }
  const auto dot = time.find('.');
  if (dot == std::string::npos) {
    return std::nullopt;
  }
  try {
    f.ms = std::stol(time.substr(0, dot)) * 1000 + std::stol(time.substr(dot + 1));
    std::string rest;
    std::getline(in, rest);
    f.bytes = FromHex(rest);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return f;
}

inline std::vector<TraceFrame> ParseTrace(const std::vector<std::string>& lines) {
  std::vector<TraceFrame> frames;
  for (const std::string& line : lines) {
    if (auto f = ParseTrace(line)) {
      frames.push_back(std::move(*f));
    }
  }
  return frames;
}

// The frames of the trace file at `path` in `direction` (RX, TX or NOISE).
inline std::vector<TraceFrame> TraceFrames(const std::filesystem::path& path,
                                           std::string_view direction) {
  std::vector<TraceFrame> frames = ParseTrace(ReadLines(path));
  std::erase_if(frames, [direction](const TraceFrame& f) { return f.direction != direction; });
  return frames;
}

// The master's end of a line: opened raw 8N2, non-blocking.
class MasterLine {
 public:
  explicit MasterLine(const std::string& path) {
    fd_ = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
      throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    }
    MakeRaw(fd_);
    ::tcflush(fd_, TCIOFLUSH);  // as a master does when it opens a port: nothing stale
  }
  explicit MasterLine(int fd) : fd_(fd) {}
  ~MasterLine() { Close(); }
  MasterLine(const MasterLine&) = delete;
  MasterLine& operator=(const MasterLine&) = delete;

  static void MakeRaw(int fd) {
    termios t{};
    ::tcgetattr(fd, &t);
    ::cfmakeraw(&t);
    t.c_cflag |= CSTOPB | CLOCAL | CREAD;
    ::tcsetattr(fd, TCSANOW, &t);
  }

  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

  void Send(const std::vector<std::uint8_t>& bytes) {
    if (!WriteAll(fd_, bytes)) {
      throw std::runtime_error("write failed");
    }
  }

  // Reads until `count` bytes have come or the limit passes; each read() is one chunk.
  std::vector<std::vector<std::uint8_t>> ReadChunks(std::size_t count,
                                                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<std::vector<std::uint8_t>> chunks;
    std::size_t got = 0;
    while (got < count && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, MsUntil(deadline)) != 1 || (p.revents & POLLIN) == 0) {
        break;
      }
      std::uint8_t buffer[4096];
      const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, count - got));
      if (n > 0) {
        chunks.emplace_back(buffer, buffer + n);
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        break;  // the other end is gone
      }
    }
    return chunks;
  }

  std::vector<std::uint8_t> Read(std::size_t count,
                                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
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

// Environment changes for the simulator: a value sets the variable, std::nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class SimHarness {
 public:
  static constexpr std::chrono::milliseconds kStartLimit{20000};

  // Starts zornik-sim with `args`; std::runtime_error when it cannot be started.
  explicit SimHarness(const std::vector<std::string>& args, const EnvChanges& env = {}) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    stdout_ = out[0];
    std::vector<std::string> argv{ZORNIK_SIM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
      child_.emplace(argv, Changed(env), [&](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, StderrPath().c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addchdir_np(&actions, dir_.path().c_str());
      });
    } catch (...) {
      ::close(out[1]);
      throw;
    }
    ::close(out[1]);
  }
  ~SimHarness() {
    child_.reset();  // stopped before its output is closed
    if (stdout_ >= 0) {
      ::close(stdout_);
    }
  }
  SimHarness(const SimHarness&) = delete;
  SimHarness& operator=(const SimHarness&) = delete;

  // Waits until the simulator serves: the first line of its standard output, the path of its
  // line. Empty when the program ends or stays silent past the limit.
  std::string Path(std::chrono::milliseconds limit = kStartLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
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

  // A device on a real line is there before the port opens: the line is opened here first as a
  // master does and unit 1 asked once for its status, so the simulator has already served a
  // master when the program opens the port. The length of the answer (5 when it came).
  std::size_t AskOnce() {
    const std::string line = Path();
    if (line.empty()) {
      return 0;
    }
    MasterLine listening(line);
    return listening.Exchange({0x01, 0x07, 0x41, 0xE2}, 5).size();
  }

  // Everything the program wrote to standard output until it closed it (it ends first).
  std::string AllOutput(std::chrono::milliseconds limit = kStartLimit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (ReadOut(deadline)) {
    }
    return out_;
  }

  // Waits for the program to end by itself; its exit status, or nullopt past the limit.
  std::optional<int> WaitExit(std::chrono::milliseconds limit) { return child_->Wait(limit); }

  // Sends `signal` and waits for the end (SIGKILL after the limit). The exit status, or
  // 128 + signal number when a signal ended it.
  int Stop(int signal = SIGTERM, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    return child_->Stop(signal, limit);
  }

  bool Running() const { return child_->Running(); }
  pid_t pid() const { return child_->pid(); }
  const std::filesystem::path& dir() const { return dir_.path(); }

  // Its standard error so far: all of it, or its whole lines (the trace of --trace among them).
  std::string Stderr() const { return FileText(StderrPath()); }
  std::vector<std::string> StderrLines() const { return ReadLines(StderrPath()); }
  std::filesystem::path StderrPath() const { return dir_.path() / "stderr.txt"; }

  // Waits until a line of its standard error satisfies `match`; false past the limit.
  template <typename Match>
  bool WaitForStderr(Match match, std::chrono::milliseconds limit) const {
    const auto lines = WaitForTrace(StderrPath(), 1, match, limit);
    return std::any_of(lines.begin(), lines.end(), match);
  }

  // How often the program has gone to sleep and been woken so far (its voluntary context
  // switches, from /proc); -1 when that cannot be read.
  long Wakeups() const {
    std::istringstream in(FileText("/proc/" + std::to_string(pid()) + "/status"));
    for (std::string line; std::getline(in, line);) {
      constexpr std::string_view kField = "voluntary_ctxt_switches:";
      if (line.starts_with(kField)) {
        return std::stol(line.substr(kField.size()));
      }
    }
    return -1;
  }

  // CPU time the program has used so far (user and system), from /proc.
  std::chrono::milliseconds CpuTime() const {
    std::istringstream in(FileText("/proc/" + std::to_string(pid()) + "/stat"));
    std::string field;
    std::vector<std::string> fields;
    // The command name may hold spaces: start after its closing parenthesis.
    std::getline(in, field, ')');
    while (in >> field) {
      fields.push_back(field);
    }
    if (fields.size() < 13) {
      return std::chrono::milliseconds(-1);
    }
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);  // utime, stime
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }

 private:
  static std::vector<std::string> Changed(const EnvChanges& changes) {
    std::vector<std::string> set;
    std::vector<std::string> unset;
    for (const auto& [name, value] : changes) {
      if (value) {
        set.push_back(name + "=" + *value);
      } else {
        unset.push_back(name);
      }
    }
    return Environment(set, unset);
  }

  // Reads more of standard output; false at its end or past the deadline.
  bool ReadOut(std::chrono::steady_clock::time_point deadline) {
    pollfd p{stdout_, POLLIN, 0};
    if (::poll(&p, 1, MsUntil(deadline)) != 1) {
      return false;
    }
    char buffer[4096];
    const ssize_t n = ::read(stdout_, buffer, sizeof buffer);
    if (n <= 0) {
      return false;
    }
    out_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  TempDir dir_;
  int stdout_ = -1;
  std::string out_;
  std::optional<ChildProcess> child_;
};

// zornik-sim behind COMn of the port folder in $XDG_CONFIG_HOME (--link `com`), started with
// `args` and asked once (AskOnce), so that it listens before the program opens the line; nullptr
// when it does not start.
inline std::unique_ptr<SimHarness> StartListening(const std::string& com,
                                                  std::vector<std::string> args) {
  args.insert(args.begin(), {"--link", com});
  auto sim = std::make_unique<SimHarness>(args);
  if (sim->Path().empty()) {
    return nullptr;
  }
  sim->AskOnce();
  return sim;
}

}  // namespace zornik::test
