// What the user's command needs from the system beyond QProcess: a command stopped at its time
// limit is stopped whole, with the processes it started (a script's `sleep`), not only the
// program that was started.
#pragma once

class QProcess;

namespace zornik::ui {

// Before start: on Linux the command leads a process group of its own.
void PrepareCommand(QProcess& process);
// Kills the command; on Linux its whole process group.
void StopCommand(QProcess& process);

}  // namespace zornik::ui
