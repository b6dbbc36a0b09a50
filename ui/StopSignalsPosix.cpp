#include <QSocketNotifier>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

#include "ui/StopSignals.h"

namespace zornik::ui {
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
  notifier_ = std::make_unique<QSocketNotifier>(wakeSockets[0], QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, &window, [&window] {
    char bytes[16];
    while (::read(wakeSockets[0], bytes, sizeof bytes) > 0) {
    }
    window.close();
  });
  SetHandler(OnStopSignal);
}

StopSignals::~StopSignals() {
  if (notifier_) {
    SetHandler(SIG_DFL);
  }
}

}  // namespace zornik::ui
