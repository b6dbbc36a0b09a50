#include <QMetaObject>
#include <QSocketNotifier>

#include <windows.h>

#include <atomic>

#include "app/ServiceSignals.h"

namespace zornik::app {
namespace {

std::atomic<ServiceSignals*> current{nullptr};

// On the system's own thread: the stop is queued to the program's thread. The console's close
// gives the handler a few seconds, enough for the journal's STOP.
BOOL WINAPI OnConsoleEvent(DWORD type) {
  ServiceSignals* target = current.load();
  if (target == nullptr) {
    return FALSE;
  }
  QMetaObject::invokeMethod(
      target, [target, type] { emit target->StopAsked(int(type)); }, Qt::QueuedConnection);
  if (type == CTRL_CLOSE_EVENT) {
    ::Sleep(4000);
  }
  return TRUE;
}

}  // namespace

ServiceSignals::ServiceSignals(QObject* parent) : QObject(parent) {
  current.store(this);
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

ServiceSignals::~ServiceSignals() {
  ::SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  current.store(nullptr);
}

}  // namespace zornik::app
