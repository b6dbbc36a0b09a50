#include "app/CommandProcesses.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTimer>

#include <algorithm>
#include <limits>
#include <memory>

#include "app/CommandProcess.h"

namespace zornik::app {

CommandProcesses::~CommandProcesses() {
  // A command still running when the program ends is left running: its limit's timers go with
  // this object, and its QProcess is never deleted while it runs (that would kill it). Should the
  // event loop outlive this object, the process object goes once the command ends; else it is
  // left to the end of the program.
  for (auto& [queue, process] : processes_) {
    for (QObject* watch : children()) {
      QObject::disconnect(process, nullptr, watch, nullptr);
    }
    if (process->state() == QProcess::NotRunning) {
      delete process;  // not started yet: it never will be
    } else {
      connect(process, &QProcess::finished, process, [process] {
        ReleaseCommand(*process);
        process->deleteLater();
      });
    }
  }
}

void CommandProcesses::StartCommand(const CommandRun& run) {
  // Not a child of the keeper: deleted only once it has ended (see ~AlertKeeper).
  auto* process = new QProcess;
  const std::string queue = run.Queue;
  processes_[queue] = process;
  // What belongs to this run and goes with this object: its timers and its connections.
  auto* watch = new QObject(this);
  QStringList arguments;
  for (const std::string& a : run.Arguments) {
    arguments << QString::fromStdString(a);
  }
  const QString refused = PrepareCommand(*process, QString::fromStdString(run.Program), arguments);
  QProcessEnvironment environment = process->processEnvironment();
  if (environment.isEmpty()) {
    environment = QProcessEnvironment::systemEnvironment();
  }
  for (const auto& [name, value] : CommandEnvironment(run)) {
    environment.insert(QString::fromStdString(name), QString::fromStdString(value));
  }
  process->setProcessEnvironment(environment);
  // Its output goes nowhere: a full pipe must never hold the command up.
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());

  const auto timer = [watch](std::int64_t ms) {
    auto* t = new QTimer(watch);
    t->setSingleShot(true);
    t->setTimerType(Qt::PreciseTimer);  // a coarse timer may fire 5 % early
    t->setInterval(static_cast<int>(std::min<std::int64_t>(ms, std::numeric_limits<int>::max())));
    return t;
  };
  QTimer* limit = timer(run.LimitMs);
  QTimer* grace = timer(graceMs_);
  QTimer* abandon = timer(abandonMs_);
  // The signal sent at the limit, none before.
  auto sent = std::make_shared<std::optional<StopSignal>>();
  auto since = std::make_shared<QElapsedTimer>();
  // Forgotten before the queue hears of the end: it may start the next run at once.
  // Nothing of this run is heard from again: its timers stopped, the process's signals cut.
  const auto forget = [this, process, watch, queue, limit, grace, abandon] {
    const auto it = processes_.find(queue);
    if (it != processes_.end() && it->second == process) {
      processes_.erase(it);
    }
    for (QTimer* t : {limit, grace, abandon}) {
      t->stop();
      t->disconnect();
    }
    QObject::disconnect(process, nullptr, watch, nullptr);
    watch->deleteLater();
  };
  const auto done = [this, queue] { emit CommandEnded(QString::fromStdString(queue)); };
  connect(process, &QProcess::started, watch, [this, process, limit, since, queue, run] {
    since->start();
    CommandStarted(*process);
    if (run.LimitMs > 0) {
      limit->start();
    }
    queue_.Started(queue, process->processId());
  });
  connect(limit, &QTimer::timeout, watch, [process, sent, grace, abandon] {
    if (TermCommand(*process)) {
      *sent = StopSignal::kTerm;
      grace->start();
    } else {
      *sent = StopSignal::kKill;
      abandon->start();
    }
  });
  connect(grace, &QTimer::timeout, watch, [process, sent, abandon] {
    *sent = StopSignal::kKill;
    KillCommand(*process);
    abandon->start();
  });
  connect(abandon, &QTimer::timeout, watch, [this, process, since, queue, forget, done] {
    forget();
    // Left as it is: deleted once it ends, if ever, while the event loop runs.
    connect(process, &QProcess::finished, process, [process] {
      ReleaseCommand(*process);
      process->deleteLater();
    });
    queue_.Abandoned(queue, since->elapsed());
    done();
  });
  connect(process, &QProcess::finished, watch,
          [this, process, sent, since, queue, forget, done](int code, QProcess::ExitStatus status) {
            forget();
            ReleaseCommand(*process);
            process->deleteLater();
            if (*sent) {
              queue_.Stopped(queue, since->elapsed(), **sent);
            } else {
              queue_.Exited(queue, code, status == QProcess::CrashExit);
            }
            done();
          });
  connect(process, &QProcess::errorOccurred, watch,
          [this, process, queue, forget, done](QProcess::ProcessError error) {
            if (error != QProcess::FailedToStart) {
              return;  // a crash or a kill: `finished` follows
            }
            forget();
            ReleaseCommand(*process);
            process->deleteLater();
            queue_.Failed(queue, process->errorString().toStdString());
            done();
          });
  // Started from the event loop: a program that cannot start is then told back after the rules
  // have finished asking for it, never from inside their call.
  QTimer::singleShot(0, watch, [this, process, refused, queue, forget, done] {
    if (refused.isEmpty()) {
      process->start();
      return;
    }
    forget();
    ReleaseCommand(*process);
    process->deleteLater();
    queue_.Failed(queue, refused.toStdString());
    done();
  });
}

}  // namespace zornik::app
