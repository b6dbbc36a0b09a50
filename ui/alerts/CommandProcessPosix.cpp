#include <QProcess>

#include <signal.h>
#include <unistd.h>

#include "ui/alerts/CommandProcess.h"

namespace zornik::ui {

void PrepareCommand(QProcess& process) {
  // In the child, before exec: a group of its own, which it and its children share.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
}

void StopCommand(QProcess& process) {
  const qint64 pid = process.processId();
  if (pid > 0) {
    ::kill(-static_cast<pid_t>(pid), SIGKILL);
  }
  process.kill();
}

}  // namespace zornik::ui
