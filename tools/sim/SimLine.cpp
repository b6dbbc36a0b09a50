#include "tools/sim/SimLine.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "line/LinePosix.h"
#include "line/LineSettingsLinux.h"

namespace zornik::sim {

namespace {

std::string Why(const std::string& what) {
  return what + ": " + std::strerror(errno);
}

// With O_NONBLOCK and VMIN 1 an empty line reads as EAGAIN, so a read of 0 bytes means the end
// (an unplugged adapter, a closed pseudo-terminal).
constexpr unsigned char kReadMinimum = 1;

bool MakeDirs(const std::string& path, std::string& error) {
  for (std::size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') {
      continue;
    }
    const std::string part = path.substr(0, at);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) {
      error = Why("cannot create " + part);
      return false;
    }
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    error = path + " is not a folder";
    return false;
  }
  return true;
}

}  // namespace

SimLine::~SimLine() {
  if (fd_ < 0) {
    return;
  }
  if (saved_.valid) {
    posix_line::Release(fd_, saved_);
  } else {
    close(fd_);
  }
}

bool SimLine::OpenPseudoTerminal(int baud, std::string& error) {
  fd_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) {
    error = Why("cannot make a pseudo-terminal");
    return false;
  }
  pty_ = true;
  char name[128];
  if (grantpt(fd_) != 0 || unlockpt(fd_) != 0 || ptsname_r(fd_, name, sizeof name) != 0) {
    error = Why("cannot unlock the pseudo-terminal");
    return false;
  }
  path_ = name;
  // The far end keeps its settings between opens: make it raw once, so nothing a master sends
  // is echoed or translated before it sets the line up itself.
  const int far = posix_line::Open(name);
  if (far < 0) {
    error = Why("cannot open " + path_);
    return false;
  }
  const bool ok = posix_line::SetRaw8N2(far, kReadMinimum);
  if (!ok) {
    error = Why("cannot set up " + path_);
  } else {
    linux_line::SetRate(far, static_cast<unsigned>(baud));  // cosmetic on a pseudo-terminal
  }
  close(far);
  return ok;
}

bool SimLine::OpenDevice(const std::string& path, int baud, std::string& error) {
  path_ = path;
  fd_ = posix_line::Open(path.c_str());
  if (fd_ < 0) {
    error = Why("cannot open " + path);
    return false;
  }
  switch (posix_line::TakeExclusively(fd_, saved_)) {
    case posix_line::Taken::kTaken:
      break;
    case posix_line::Taken::kInUse:
      error = Why(path + " is in use");
      return false;
    case posix_line::Taken::kNotTerminal:
      error = Why(path + " is not a serial device");
      return false;
  }
  if (!posix_line::SetRaw8N2(fd_, kReadMinimum)) {
    error = Why("cannot set up " + path);
    return false;
  }
  if (!linux_line::SetRate(fd_, static_cast<unsigned>(baud))) {
    error = Why(path + " refuses " + std::to_string(baud) + " baud");
    return false;
  }
  tcflush(fd_, TCIOFLUSH);
  return true;
}

bool SimLine::FarEndClosed() const {
  if (!pty_) {
    return false;
  }
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) != 0;
}

void SimLine::Discard() const {
  tcflush(fd_, TCIOFLUSH);
}

LineWaiter::LineWaiter(int lineFd, int signalFd)
    : lineFd_(lineFd), signalFd_(signalFd), fd_(epoll_create1(EPOLL_CLOEXEC)) {
  epoll_event signal{};
  signal.events = EPOLLIN;
  signal.data.fd = signalFd;
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET;
  line.data.fd = lineFd;
  if (fd_ >= 0 && (epoll_ctl(fd_, EPOLL_CTL_ADD, signalFd, &signal) != 0 ||
                   epoll_ctl(fd_, EPOLL_CTL_ADD, lineFd, &line) != 0)) {
    close(fd_);
    fd_ = -1;
  }
}

LineWaiter::~LineWaiter() {
  if (fd_ >= 0) {
    close(fd_);
  }
}

void LineWaiter::WatchRoom(bool watch) {
  // A change of the watched events looks at the line at once: room that came meanwhile is
  // reported too.
  epoll_event line{};
  line.events = EPOLLIN | EPOLLET | (watch ? EPOLLOUT : 0U);
  line.data.fd = lineFd_;
  epoll_ctl(fd_, EPOLL_CTL_MOD, lineFd_, &line);
}

bool LineWaiter::Wait(int timeoutMs, Events& events) const {
  events = {};
  epoll_event ready[2];
  const int n = epoll_wait(fd_, ready, 2, timeoutMs);
  if (n < 0) {
    return errno == EINTR;
  }
  for (int i = 0; i < n; ++i) {
    if (ready[i].data.fd == signalFd_) {
      events.signal = true;
    } else {
      events.line = true;
      events.lineFailed = (ready[i].events & (EPOLLERR | EPOLLHUP)) != 0;
      events.lineRoom = (ready[i].events & EPOLLOUT) != 0;
    }
  }
  return true;
}

bool MakePortLink(const std::string& folder, const std::string& name, const std::string& target,
                  std::string& error) {
  if (!MakeDirs(folder, error)) {
    return false;
  }
  const std::string link = folder + "/" + name;
  struct stat st {};
  if (lstat(link.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = link + " exists and is not a link; it is left alone";
    return false;
  }
  // Made beside it and renamed over it, so the name never points nowhere.
  const std::string temp = folder + "/." + name + "." + std::to_string(getpid());
  unlink(temp.c_str());
  if (symlink(target.c_str(), temp.c_str()) != 0) {
    error = Why("cannot make the link " + link);
    return false;
  }
  if (rename(temp.c_str(), link.c_str()) != 0) {
    error = Why("cannot make the link " + link);
    unlink(temp.c_str());
    return false;
  }
  return true;
}

void RemovePortLink(const std::string& folder, const std::string& name, const std::string& target) {
  const std::string link = folder + "/" + name;
  std::vector<char> buffer(target.size() + 2);
  const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
  if (n >= 0 && std::string(buffer.data(), static_cast<std::size_t>(n)) == target) {
    unlink(link.c_str());
  }
}

}  // namespace zornik::sim
