#include <QSocketNotifier>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "app/StopSignals.h"

namespace zornik::app {
namespace {

// The signal handler writes one byte; the user-interface thread reads it. Made once, kept open.
int wakeSockets[2] = {-1, -1};

extern "C" void OnStopSignal(int /*signal*/) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(wakeSockets[1], &byte, 1);
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  // SIGTERM last: once it is taken over, so are the others.
  ::sigaction(SIGHUP, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

StopSignals::StopSignals(QWidget& window) {
  if (wakeSockets[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeSockets) != 0) {
    wakeSockets[0] = wakeSockets[1] = -1;
    return;  // the signals keep their default actions
  }
  // The window closes from a timer, like a tick of the poll: a signal that comes while the engine
  // pauses (a scan) waits, as the operator's input does, until the handler has returned.
  closer_ = std::make_unique<QTimer>();
  closer_->setSingleShot(true);
  closer_->setInterval(0);
  QObject::connect(closer_.get(), &QTimer::timeout, &window, &QWidget::close);
  notifier_ = std::make_unique<QSocketNotifier>(wakeSockets[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [this] {
    char bytes[16];
    while (::read(wakeSockets[0], bytes, sizeof bytes) > 0) {
    }
    closer_->start();
  });
  SetHandler(OnStopSignal);
}

StopSignals::~StopSignals() {
  if (notifier_) {
    SetHandler(SIG_DFL);
  }
}

}  // namespace zornik::app
