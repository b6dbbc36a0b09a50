// The receiver's wait and read on POSIX: the thread blocks in poll() on the port and on an
// eventfd that Wake() signals. The port is opened with VMIN = VTIME = 0, so a read() that returns
// 0 means "nothing there yet" (a purge can land between poll() and read()): the loop simply waits
// again. Only a real loss counts as a lost line: POLLHUP, POLLERR or POLLNVAL, or a read failing
// with EIO, ENXIO or ENODEV (an unplugged USB adapter, or a pseudo-terminal whose far end closed).
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/ReceiverLine.h"
#include "serial/SerialPortPosix.h"

namespace zornik {

namespace {

// Wake-ups in a row that find nothing to read (a driver that reports bytes it does not give)
// before the loop rests for a moment, so that even such a driver cannot make it spin. A purge
// between poll() and read() empties one wake-up, never this many.
constexpr int kMostEmptyWakeUps = 64;
constexpr int kRestMs = 10;

class PosixLine final : public ReceiverLine {
 public:
  PosixLine(int port, int wake, ReceiverSeams seams)
      : port_(port), wake_(wake), seams_(std::move(seams)) {}
  ~PosixLine() override { ::close(wake_); }
  PosixLine(const PosixLine&) = delete;
  PosixLine& operator=(const PosixLine&) = delete;

  Pass WaitAndRead(const std::function<std::span<std::uint8_t>()>& room,
                   std::size_t& got) override {
    got = 0;
    pollfd watched[2] = {{wake_, POLLIN, 0}, {port_, POLLIN, 0}};
    const int ready = ::poll(watched, 2, -1);
    if (ready < 0) {
      return errno == EINTR ? Pass::kNothing : Lost();
    }
    if (watched[0].revents != 0) {
      DrainWakeUp();
      return Pass::kWoken;
    }
    if ((watched[1].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      return Lost();
    }
    if (seams_.beforeRead) {
      seams_.beforeRead();
    }
    const std::span<std::uint8_t> into = room();
    int held = 0;
    if (::ioctl(port_, FIONREAD, &held) != 0 || held <= 0) {
      held = static_cast<int>(into.size());
    }
    const ssize_t n =
        ::read(port_, into.data(), std::min(static_cast<std::size_t>(held), into.size()));
    if (n > 0) {
      empty_ = 0;
      got = static_cast<std::size_t>(n);
      return Pass::kRead;
    }
    if (n < 0 && (errno == EIO || errno == ENXIO || errno == ENODEV)) {
      return Lost();
    }
    if (++empty_ >= kMostEmptyWakeUps) {
      empty_ = 0;
      Rest(kRestMs);
    }
    return Pass::kNothing;
  }

  void Park() override {
    Rest(-1);
    DrainWakeUp();
  }

  void Wake() override {
    const std::uint64_t one = 1;
    while (::write(wake_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }

 private:
  static Pass Lost() { return Pass::kLost; }

  // Waits on the wake-up alone, at most `ms` (-1: until woken); a wake-up is left for the next
  // wait to see, so that a stop request is never lost.
  void Rest(int ms) const {
    pollfd p{wake_, POLLIN, 0};
    while (::poll(&p, 1, ms) < 0 && errno == EINTR) {
    }
  }

  void DrainWakeUp() const {
    std::uint64_t value = 0;
    while (::read(wake_, &value, sizeof value) < 0 && errno == EINTR) {
    }
  }

  const int port_;
  const int wake_;
  const ReceiverSeams seams_;
  int empty_ = 0;
};

}  // namespace

std::unique_ptr<ReceiverLine> ReceiverLine::Make(const SerialPort& port,
                                                 const ReceiverSeams& seams) {
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    return nullptr;
  }
  // The descriptor does not change until StopReceiver has returned.
  return std::make_unique<PosixLine>(PortDescriptor(port), wake, seams);
}

}  // namespace zornik
