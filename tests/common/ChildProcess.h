// A program the test starts: spawned with posix_spawn, its end waited for on a process descriptor
// with a deadline (no thread, no sleeping), and always stopped and reaped when its object goes.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/common/ProcessFd.h"

extern char** environ;

namespace zornik::test {

// The milliseconds left until `deadline`, 0 once it has passed: a timeout for poll().
inline int MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// This process's environment without the names in `unset`, with the "NAME=value" entries of
// `set` in place of any value their names had.
inline std::vector<std::string> Environment(const std::vector<std::string>& set,
                                            const std::vector<std::string>& unset = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool keep = true;
    for (const auto& s : set) {
      keep = keep && s.substr(0, s.find('=')) != name;
    }
    for (const auto& u : unset) {
      keep = keep && u != name;
    }
    if (keep) {
      env.push_back(entry);
    }
  }
  env.insert(env.end(), set.begin(), set.end());
  return env;
}

class ChildProcess {
 public:
  // Gives the child its descriptors and working directory.
  using Setup = std::function<void(posix_spawn_file_actions_t& actions)>;

  // Starts args[0] with `args` and `env`; std::runtime_error when it cannot be started.
  explicit ChildProcess(std::vector<std::string> args,
                        std::vector<std::string> env = Environment({}), const Setup& setup = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (setup) {
      setup(actions);
    }
    std::vector<char*> argv;
    for (auto& a : args) {
      argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) {
      envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + args[0]);
    }
    pidfd_ = OpenProcessFd(pid_);
  }
  ~ChildProcess() {
    Stop(SIGTERM, std::chrono::milliseconds(5000));
    if (pidfd_ >= 0) {
      ::close(pidfd_);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0; }

  // Waits for the program to end by itself: its exit status (128 + the signal's number when a
  // signal ended it), or nullopt while it still runs at the end of `limit`.
  std::optional<int> Wait(std::chrono::milliseconds limit) {
    if (pid_ > 0) {
      pollfd p{pidfd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) {
        return std::nullopt;
      }
      int status = 0;
      if (::waitpid(pid_, &status, 0) == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      pid_ = -1;
    }
    return status_;
  }

  // Sends `signal` and waits for the end, with SIGKILL after `limit`; the exit status.
  int Stop(int signal, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    if (pid_ > 0) {
      ::kill(pid_, signal);
      if (!Wait(limit)) {
        ::kill(pid_, SIGKILL);
        Wait(std::chrono::milliseconds(10000));
      }
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int status_ = -1;
};

// A setup: the child's standard output and error both into the file `output` (made anew), and
// the child in the folder `dir` unless that is empty.
inline ChildProcess::Setup OutputTo(std::string output, std::string dir = {}) {
  return [output = std::move(output), dir = std::move(dir)](posix_spawn_file_actions_t& actions) {
    if (!dir.empty()) {
      posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  };
}

}  // namespace zornik::test
