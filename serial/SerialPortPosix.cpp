// SerialPort on POSIX terminals (Linux): the port is a tty opened non-blocking, locked for this
// program, set raw 8N2 without flow control; sending purges, writes and waits for the transmitter
// with a deadline of the frame's time on the line plus a margin, so a stuck adapter never holds
// the caller longer. A write that fails because the device has gone marks the line lost.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "line/LinePosix.h"
#include "line/PortNames.h"
#include "protocol/Frames.h"
#include "serial/SerialPortPosix.h"

namespace zornik {

namespace {

using Clock = std::chrono::steady_clock;

// Pause between two looks at the transmit queue while a frame leaves.
constexpr auto kDrainStep = std::chrono::milliseconds(1);

// A failure that means the device itself has gone, not a refusal of one frame.
bool DeviceGone(int error) {
  return error == EIO || error == ENXIO || error == ENODEV;
}

// Sets the rate of `baudIndex` (any other index leaves the rate), through the line library:
// input and output alike, a standard rate as its termios constant.
void PutRate(int fd, int baudIndex) {
  if (const std::optional<int> rate = BaudRateOfIndex(baudIndex)) {
    linux_line::SetRate(fd, static_cast<unsigned>(*rate));
  }
}

// Raw 8N2 with reads that return what is there at once, at the rate of `baudIndex`. Results are
// not examined: a port that refuses a setting is used with what it has.
void SetLine(int fd, int baudIndex) {
  posix_line::SetRaw8N2(fd, 0);
  PutRate(fd, baudIndex);
}

// DTR and RTS up. A pseudo-terminal has no modem lines and answers ENOTTY: not a failure.
void RaiseDtrAndRts(int fd) {
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIS, &lines);
}

// Waits until `fd` can take more bytes: kSent when it can, kRefused at the deadline, kLost when
// the port has hung up or failed.
Written WaitForRoom(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Written::kRefused;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) {
      return Written::kRefused;
    }
    if (ready > 0) {
      return (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0 ? Written::kLost : Written::kSent;
    }
  }
}

Written WriteAll(int fd, const std::uint8_t* bytes, std::size_t length,
                 Clock::time_point deadline) {
  std::size_t written = 0;
  while (written < length) {
    const ssize_t n = ::write(fd, bytes + written, length - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      return DeviceGone(errno) ? Written::kLost : Written::kRefused;
    }
    const Written room = WaitForRoom(fd, deadline);
    if (room != Written::kSent) {
      return room;
    }
  }
  return Written::kSent;
}

// True when the driver reports its transmitter empty, or cannot tell (a pseudo-terminal).
bool TransmitterEmpty(int fd) {
  unsigned int status = 0;
  if (ioctl(fd, TIOCSERGETLSR, &status) != 0) {
    return true;
  }
  return (status & TIOCSER_TEMT) != 0;
}

// The effect of tcdrain, with a deadline: a stuck adapter must not hold the caller for ever.
Written WaitUntilSent(int fd, Clock::time_point deadline) {
  for (;;) {
    int queued = 0;
    if (ioctl(fd, TIOCOUTQ, &queued) != 0) {
      return DeviceGone(errno) ? Written::kLost : Written::kRefused;
    }
    if (queued == 0 && TransmitterEmpty(fd)) {
      return Written::kSent;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) {
      return Written::kRefused;
    }
    const auto pause = std::min<Clock::duration>(kDrainStep, left);
    const timespec ts{
        0, static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(pause).count())};
    nanosleep(&ts, nullptr);
  }
}

// The rate the line runs at, as the driver reports it; 0 when it cannot tell. A port opened with a
// baud index outside the table keeps the line's rate: reckoning its sends at an unknown rate gave
// every send on a stuck line the longest wait, a second of the window's time at each tick.
int LineRate(int fd) {
  const std::optional<linux_line::Rates> rates = linux_line::ReadRates(fd);
  return rates ? static_cast<int>(rates->output) : 0;
}

// Why open() failed, in the port's terms.
OpenResult OpenFailure(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return OpenResult::kNotAllowed;
    case EBUSY:
      return OpenResult::kInUse;
    default:
      return OpenResult::kNoSuchPort;
  }
}

}  // namespace

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
  ClosePort();
}

OpenResult SerialPort::OpenPort(int portIndex, int baudIndex) {
  if (impl_->fd >= 0) {
    return OpenResult::kOpened;
  }
  const std::optional<std::string> path = ResolvePortPath(portIndex);
  if (!path) {
    return OpenResult::kNoSuchPort;
  }
  const int fd = posix_line::Open(path->c_str());
  if (fd < 0) {
    return OpenFailure(errno);
  }
  switch (posix_line::TakeExclusively(fd, impl_->saved)) {
    case posix_line::Taken::kTaken:
      break;
    case posix_line::Taken::kInUse:
      ::close(fd);
      impl_->saved = {};
      return OpenResult::kInUse;
    case posix_line::Taken::kNotTerminal:
      ::close(fd);
      impl_->saved = {};
      return OpenResult::kNotSerial;
  }
  SetLine(fd, baudIndex);
  RaiseDtrAndRts(fd);
  impl_->fd = fd;
  bitsPerSecond_ = BaudRateOfIndex(baudIndex).value_or(LineRate(fd));
  lost_.store(false, std::memory_order_release);
  return OpenResult::kOpened;
}

bool SerialPort::IsOpen() const {
  return impl_->fd >= 0;
}

void SerialPort::ApplyBaudRate(int baudIndex) {
  const int fd = impl_->fd;
  if (fd < 0) {
    return;
  }
  const std::optional<int> rate = BaudRateOfIndex(baudIndex);
  if (!rate) {
    bitsPerSecond_ = LineRate(fd);  // the port keeps its rate
    return;
  }
  PutRate(fd, baudIndex);
  bitsPerSecond_ = *rate;
}

bool SerialPort::ReadyToSend() {
  return true;
}

void SerialPort::PurgeBothWays() {
  tcflush(impl_->fd, TCIFLUSH);
  tcflush(impl_->fd, TCOFLUSH);
}

Written SerialPort::WriteWithin(const std::uint8_t* frame, std::size_t length,
                                std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  const Written outcome = WriteAll(impl_->fd, frame, length, deadline);
  return outcome == Written::kSent ? WaitUntilSent(impl_->fd, deadline) : outcome;
}

void SerialPort::ClosePort() {
  const int fd = impl_->fd;
  if (fd < 0) {
    return;
  }
  // Nothing left to send: closing a tty waits for its output otherwise, up to half a minute.
  tcflush(fd, TCOFLUSH);
  posix_line::Release(fd, impl_->saved);
  impl_->fd = -1;
  impl_->saved = {};
  bitsPerSecond_ = 0;
  lost_.store(false, std::memory_order_release);
}

}  // namespace zornik
