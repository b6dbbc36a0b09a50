// zornikd as a Windows service: installed and removed by option (--install, --remove; started at
// boot by the service manager), and run by the service manager (--service): the program's own
// loop runs on the main thread as it does at a console, while the manager's dispatcher runs on a
// thread of its own and asks the loop to stop. A service has no console: its log goes to
// zornikd.log in the data folder of the system (%ProgramData%\zornik).
#pragma once

#include <QString>

#include <functional>

namespace zornik::app {

// Installs the service "zornikd" (automatic start) to run this program with `config`; false with
// `error` when the service manager refuses (not an administrator, already installed).
bool InstallService(const QString& config, QString& error);
// Stops and removes the service; false with `error` when it cannot.
bool RemoveService(QString& error);

// Runs `run` (the program's loop; it returns its exit code) as the service the manager started,
// with `stop` asked of the loop's thread when the manager asks the service to stop. Returns the
// exit code, or -1 when this process was not started by the service manager.
int RunAsService(const std::function<int()>& run, const std::function<void()>& stop);

}  // namespace zornik::app
