// The receiver control over the serial layer's receiver thread, SecondProcess: created suspended
// and resumed by the scan that opens the port, stopped before the port closes.
#pragma once

#include <memory>

#include "monitor/ReceiverControl.h"
#include "serial/ReceiverEvents.h"
#include "serial/SerialPort.h"
#include "serial/Unit2.h"

namespace zornik {

class ReceiverThread : public ReceiverControl {
 public:
  // `port` and `events` must outlive this object.
  ReceiverThread(SerialPort& port, ReceiverEvents& events) : port_(port), events_(events) {}
  ~ReceiverThread() override;  // stops the thread if it still runs
  ReceiverThread(const ReceiverThread&) = delete;
  ReceiverThread& operator=(const ReceiverThread&) = delete;

  // Creates the receiver suspended and resumes it; a second call changes nothing. Throws
  // std::runtime_error when the thread cannot be started (and Started() stays false).
  void Start() override;
  void StopReceiver() override;
  bool Started() const override { return process_ != nullptr; }

  // Bytes the receiver has read from the port so far; 0 before Start.
  std::uint64_t BytesReceived() const { return process_ ? process_->BytesReceived() : 0; }

 private:
  SerialPort& port_;
  ReceiverEvents& events_;
  std::unique_ptr<SecondProcess> process_;
};

}  // namespace zornik
