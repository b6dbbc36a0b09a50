#include <QSocketNotifier>

#include <csignal>

#include <sys/socket.h>
#include <unistd.h>

#include "app/ServiceSignals.h"

namespace zornik::app {
namespace {

// The handler writes the signal's number as one byte; the program's thread reads it.
int wakeSockets[2] = {-1, -1};

extern "C" void OnServiceSignal(int signal) {
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t ignored = ::write(wakeSockets[1], &byte, 1);
}

void SetHandler(void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGHUP, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

ServiceSignals::ServiceSignals(QObject* parent) : QObject(parent) {
  if (wakeSockets[0] < 0 &&
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, wakeSockets) != 0) {
    wakeSockets[0] = wakeSockets[1] = -1;
    return;  // the signals keep their default actions
  }
  notifier_ = std::make_unique<QSocketNotifier>(wakeSockets[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
    char bytes[16];
    ssize_t n = 0;
    while ((n = ::read(wakeSockets[0], bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (bytes[i] == SIGHUP) {
          emit ReloadAsked();
        } else {
          emit StopAsked(bytes[i]);
        }
      }
    }
  });
  SetHandler(OnServiceSignal);
}

ServiceSignals::~ServiceSignals() {
  if (notifier_) {
    SetHandler(SIG_DFL);
  }
}

}  // namespace zornik::app
