// The signals a service is told by: SIGTERM and SIGINT end it, SIGHUP rereads its settings file.
// The handler only writes a byte; the program's thread acts on it from its event loop, between
// two of its events (never in the middle of an exchange on the line). On Windows the console's
// Ctrl+C, Ctrl+Break and close end it the same way.
#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

namespace zornik::app {

class ServiceSignals : public QObject {
  Q_OBJECT
 public:
  // Takes the signals over while it lives; one instance at a time.
  explicit ServiceSignals(QObject* parent = nullptr);
  ~ServiceSignals() override;  // the signals' default actions again
  ServiceSignals(const ServiceSignals&) = delete;
  ServiceSignals& operator=(const ServiceSignals&) = delete;

 signals:
  void StopAsked(int signal);
  void ReloadAsked();

 private:
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace zornik::app
