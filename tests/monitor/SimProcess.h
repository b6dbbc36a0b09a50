// zornik-sim as a child process for the integration tests: started with the given arguments, its
// output lines gathered by a reader thread, stopped with SIGTERM when the object goes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/ChildProcess.h"
#include "tests/common/ConfigHome.h"

namespace zornik::test {

class SimProcess {
 public:
  // Starts `program` with `args`; its standard output and error both go to the line collector.
  SimProcess(const std::string& program, const std::vector<std::string>& args) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    try {
      child_.emplace(argv, Environment({}), [&fds](posix_spawn_file_actions_t& actions) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
      });
    } catch (...) {
      close(fds[0]);
      close(fds[1]);
      throw;
    }
    close(fds[1]);
    reader_ = std::thread([this, fd = fds[0]] { Read(fd); });
  }

  ~SimProcess() { Stop(); }
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Ends the simulator (SIGTERM) and waits for it and for the end of its output.
  void Stop() {
    child_->Stop(SIGTERM);
    if (reader_.joinable()) {
      reader_.join();
    }
  }

  // Waits until some output line satisfies `match` (lines from `from` on); returns its index, or
  // -1 when `limit` passes first.
  long WaitForLine(const std::function<bool(const std::string&)>& match,
                   std::chrono::milliseconds limit, std::size_t from = 0) {
    std::unique_lock lock(mutex_);
    long found = -1;
    changed_.wait_for(lock, limit, [&] {
      for (std::size_t i = from; i < lines_.size(); ++i) {
        if (match(lines_[i])) {
          found = static_cast<long>(i);
          return true;
        }
      }
      return ended_;
    });
    return found;
  }

  // Waits until the simulator serves (its first output line, the path of its line) and returns
  // that path; empty when it does not within `limit`.
  std::string ServingPath(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const long at =
        WaitForLine([](const std::string& l) { return !l.empty() && l[0] == '/'; }, limit);
    return at < 0 ? std::string() : Lines()[static_cast<std::size_t>(at)];
  }

  std::vector<std::string> Lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

  std::size_t LineCount() const {
    const std::lock_guard lock(mutex_);
    return lines_.size();
  }

 private:
  void Read(int fd) {
    std::string partial;
    char buffer[4096];
    for (;;) {
      const ssize_t n = read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n <= 0) {
        break;
      }
      partial.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = partial.find('\n')) != std::string::npos) {
        {
          const std::lock_guard lock(mutex_);
          lines_.push_back(partial.substr(0, end));
        }
        changed_.notify_all();
        partial.erase(0, end + 1);
      }
    }
    close(fd);
    {
      const std::lock_guard lock(mutex_);
      if (!partial.empty()) {
        lines_.push_back(partial);
      }
      ended_ = true;
    }
    changed_.notify_all();
  }

  std::optional<ChildProcess> child_;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace zornik::test
