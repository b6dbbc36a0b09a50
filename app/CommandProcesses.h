// The user's commands as processes (QtCore, with or without a window): each run started with its
// argument list (no shell), its output discarded, the events' variables in its environment; at its
// limit TERM to its process group and KILL a grace later (on Windows its job terminated), left
// when KILL does not end it; never stopped when the program ends. What happens is told back to the
// command queue, never from inside StartCommand; nothing of it waits on the caller's thread.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <string>

#include "recording/CommandQueue.h"

class QProcess;

namespace zornik::app {

class CommandProcesses : public QObject, public CommandRunner {
  Q_OBJECT
 public:
  // `queue` hears what becomes of each run; it must outlive this object.
  explicit CommandProcesses(CommandQueue& queue, QObject* parent = nullptr)
      : QObject(parent), queue_(queue) {}
  // The commands still running are left running.
  ~CommandProcesses() override;

  void StartCommand(const CommandRun& run) override;

  // A command still running this long after TERM at its limit gets KILL; one still there this
  // long after KILL is left, its queue freed.
  void SetGrace(std::int64_t graceMs, std::int64_t abandonMs) {
    graceMs_ = graceMs;
    abandonMs_ = abandonMs;
  }
  // The commands running now.
  int Running() const { return static_cast<int>(processes_.size()); }

 signals:
  // A run of `queue` ended: exited, stopped, left or failed to start.
  void CommandEnded(const QString& queue);

 private:
  CommandQueue& queue_;
  std::int64_t graceMs_ = kCommandGraceMs;
  std::int64_t abandonMs_ = 2'000;
  // The commands running, by queue; not children of this object, never deleted while they run (a
  // QProcess kills its process when deleted).
  std::map<std::string, QProcess*> processes_;
};

}  // namespace zornik::app
