// SIGINT, SIGTERM and SIGHUP (a terminal closed, a session ended) close a window the way the
// operator would (its close handler runs on the user-interface thread), instead of ending the
// process at once. A signal that comes while a
// handler holds the thread (a scan and its pauses) closes the window once the handler has
// returned.
#pragma once

#include <QWidget>

#include <memory>

class QSocketNotifier;
class QTimer;

namespace zornik::app {

class StopSignals {
 public:
  // Closes `window` on any of the signals while this object lives; one instance at a time.
  explicit StopSignals(QWidget& window);
  ~StopSignals();  // the signals' default actions again
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::unique_ptr<QTimer> closer_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zornik::app
