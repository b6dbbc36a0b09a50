#include <QProcess>

#include <signal.h>
#include <unistd.h>

#include "app/CommandProcess.h"

namespace zornik::app {

namespace {

void SignalGroup(QProcess& process, int signal) {
  const qint64 pid = process.processId();
  if (pid > 0) {
    ::kill(-static_cast<pid_t>(pid), signal);
  }
}

}  // namespace

QString PrepareCommand(QProcess& process, const QString& program, const QStringList& arguments) {
  process.setProgram(program);
  process.setArguments(arguments);
  // In the child, before exec: a group of its own, which it and its children share.
  process.setChildProcessModifier([] { ::setpgid(0, 0); });
  return {};
}

void CommandStarted(QProcess&) {}

bool TermCommand(QProcess& process) {
  SignalGroup(process, SIGTERM);
  return true;
}

void KillCommand(QProcess& process) {
  SignalGroup(process, SIGKILL);
}

void ReleaseCommand(QProcess&) {}

}  // namespace zornik::app
