#include <QProcess>

#include "ui/alerts/CommandProcess.h"

namespace zornik::ui {

void PrepareCommand(QProcess&) {}

// TerminateProcess: the processes the command started itself are left running.
void StopCommand(QProcess& process) {
  process.kill();
}

}  // namespace zornik::ui
