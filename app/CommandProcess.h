// What the user's command needs from the system beyond QProcess: a command stopped at its time
// limit is stopped whole, with the processes it started (a script's `sleep`), not only the
// program that was started; a command still running when the program ends is left running.
#pragma once

#include <QString>
#include <QStringList>

class QProcess;

namespace zornik::app {

// Sets `process` up to run `program` with `arguments`; an empty answer when it can, else why not.
// Linux: the command leads a process group of its own. Windows: the program's path must be
// absolute (nothing is looked for in this program's or the current folder); a .bat or .cmd runs
// through the system's cmd.exe, its arguments reaching it as they are (one with a double quote or
// a line break is refused); the command starts suspended, to be put in a job of its own.
QString PrepareCommand(QProcess& process, const QString& program, const QStringList& arguments);
// The command has started: on Windows it goes into its job and runs.
void CommandStarted(QProcess& process);
// At the limit. Linux: TERM to the command's process group, true. Windows, where TERM means
// nothing: the job (the command and what it started) is terminated at once, false.
bool TermCommand(QProcess& process);
// A grace after TERM: KILL to the command's process group.
void KillCommand(QProcess& process);
// The command ended or is left: what was kept for it is let go (never kills it).
void ReleaseCommand(QProcess& process);

}  // namespace zornik::app
