// SIGINT and SIGTERM close a window the way the operator would (its close handler runs on the
// user-interface thread), instead of ending the process at once.
#pragma once

#include <QWidget>

#include <memory>

class QSocketNotifier;

namespace zornik::ui {

class StopSignals {
 public:
  // Closes `window` on either signal while this object lives; one instance at a time.
  explicit StopSignals(QWidget& window);
  ~StopSignals();  // the signals' default actions again
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zornik::ui
