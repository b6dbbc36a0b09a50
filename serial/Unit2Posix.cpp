// The receive loop on POSIX: the thread blocks in poll() on the port and on an eventfd that
// StopReceiver signals. A port that hangs up (an unplugged adapter: POLLHUP/POLLERR, or readable
// with read() returning 0, for ever) makes the loop back off on the eventfd instead of spinning.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>
#include <thread>

#include "serial/ReceiveSteps.h"
#include "serial/SerialPortPosix.h"
#include "serial/Unit2.h"

namespace zornik {

namespace {

// How long the loop rests before it looks at a failed port again.
constexpr int kBackOffMs = 150;
// Wake-ups in a row that find nothing to read before the loop rests.
constexpr int kMostFruitlessWakeUps = 2;

// Rests on the wake-up descriptor alone: returns after the pause, or at once when StopReceiver
// has signalled it.
void BackOff(int wake) {
  pollfd p{wake, POLLIN, 0};
  poll(&p, 1, kBackOffMs);
}

void DrainWakeUp(int wake) {
  std::uint64_t value = 0;
  while (::read(wake, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

struct SecondProcess::Impl {
  Impl(SerialPort& p, ReceiverEvents& e) : port(p), events(e) {}

  SerialPort& port;
  ReceiverEvents& events;
  std::atomic<bool> terminated{false};
  std::atomic<std::uint64_t> bytesReceived{0};
  int wake = -1;  // eventfd; set before the thread starts, closed after it has ended
  std::thread thread;
  bool stopped = false;  // StopReceiver has been called (controlling thread only)
};

SecondProcess::SecondProcess(SerialPort& port, ReceiverEvents& events)
    : impl_(std::make_unique<Impl>(port, events)) {}

SecondProcess::~SecondProcess() {
  StopReceiver();
}

bool SecondProcess::Resume() {
  Impl& s = *impl_;
  if (s.stopped) {
    return false;
  }
  if (s.thread.joinable()) {
    return true;
  }
  s.wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) {
    return false;
  }
  try {
    s.thread = std::thread([this] { Execute(); });
  } catch (const std::system_error&) {
    ::close(s.wake);
    s.wake = -1;
    return false;
  }
  return true;
}

void SecondProcess::StopReceiver() {
  Impl& s = *impl_;
  s.stopped = true;
  if (!s.thread.joinable()) {
    return;
  }
  s.terminated.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  while (::write(s.wake, &one, sizeof one) < 0 && errno == EINTR) {
  }
  s.thread.join();
  ::close(s.wake);
  s.wake = -1;
}

std::uint64_t SecondProcess::BytesReceived() const noexcept {
  return impl_->bytesReceived.load(std::memory_order_relaxed);
}

void SecondProcess::Execute() {
  Impl& s = *impl_;
  const int port = PortDescriptor(s.port);  // not changed until StopReceiver has returned
  ReceiveSteps steps(s.port, s.events);
  int fruitless = 0;

  while (!s.terminated.load(std::memory_order_acquire)) {
    // A negative descriptor (no port) is ignored by poll: then only the wake-up counts.
    pollfd watched[2] = {{s.wake, POLLIN, 0}, {port, POLLIN, 0}};
    const int ready = poll(watched, 2, -1);
    if (ready < 0) {
      if (errno != EINTR) {
        BackOff(s.wake);
      }
      continue;
    }
    if (watched[0].revents != 0) {
      DrainWakeUp(s.wake);
      continue;  // the loop test sees the stop request
    }
    const short seen = watched[1].revents;
    bool lineFailed = (seen & (POLLERR | POLLHUP | POLLNVAL)) != 0;
    if ((seen & POLLIN) != 0) {
      int held = 0;
      if (ioctl(port, FIONREAD, &held) != 0 || held < 0) {
        held = 0;
      }
      const std::span<std::uint8_t> room = steps.RoomForRead();
      const std::size_t wanted =
          held > 0 ? std::min(static_cast<std::size_t>(held), room.size()) : room.size();
      const ssize_t got = ::read(port, room.data(), wanted);
      if (got > 0) {
        fruitless = 0;
        s.bytesReceived.fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        steps.Received(static_cast<std::size_t>(got));
        continue;
      }
      if (got == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
        lineFailed = true;  // end of file or an error: the adapter has gone
      }
    }
    if (lineFailed || ++fruitless >= kMostFruitlessWakeUps) {
      fruitless = 0;
      BackOff(s.wake);
    }
  }
}

}  // namespace zornik
