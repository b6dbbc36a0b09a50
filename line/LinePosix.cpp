#include "line/LinePosix.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace zornik::posix_line {

int Open(const char* path) {
  int fd = -1;
  do {
    fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

Taken TakeExclusively(int fd, linux_line::SavedSettings& saved) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return Taken::kInUse;
  }
  if (!isatty(fd) || !linux_line::Save(fd, saved)) {
    return Taken::kNotTerminal;
  }
  ioctl(fd, TIOCEXCL);
  return Taken::kTaken;
}

bool SetRaw8N2(int fd, unsigned char minimum) {
  termios t{};
  if (tcgetattr(fd, &t) != 0) {
    return false;
  }
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                      IXON | IXOFF | IXANY | INPCK);
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CRTSCTS);
  t.c_cflag |= CS8 | CSTOPB | CLOCAL | CREAD;
  t.c_cc[VMIN] = minimum;
  t.c_cc[VTIME] = 0;
  return tcsetattr(fd, TCSANOW, &t) == 0;
}

void Release(int fd, const linux_line::SavedSettings& saved) {
  linux_line::Restore(fd, saved);
  ioctl(fd, TIOCNXCL);
  ::close(fd);  // also releases the flock
}

}  // namespace zornik::posix_line
