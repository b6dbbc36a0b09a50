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
  ReceiverThread(SerialPort& port, ReceiverEvents& events, ReceiverSeams seams = {})
      : port_(port), events_(events), seams_(std::move(seams)) {}
  ~ReceiverThread() override;  // stops the thread if it still runs
  ReceiverThread(const ReceiverThread&) = delete;
  ReceiverThread& operator=(const ReceiverThread&) = delete;

  // Creates the receiver suspended and resumes it; a second call while it runs changes nothing.
  // Throws std::runtime_error when the thread cannot be started (and Started() stays false).
  void Start() override;
  // Stops the thread and lets the receiver go; a later Start makes a new one.
  void StopReceiver() override;
  bool Started() const override { return process_ != nullptr; }

  // Bytes the receivers have read from the port so far.
  std::uint64_t BytesReceived() const {
    return bytesBefore_ + (process_ ? process_->BytesReceived() : 0);
  }
  // Receivers started so far.
  int Starts() const { return starts_; }

 private:
  SerialPort& port_;
  ReceiverEvents& events_;
  ReceiverSeams seams_;
  std::unique_ptr<SecondProcess> process_;
  std::uint64_t bytesBefore_ = 0;  // read by the receivers already stopped
  int starts_ = 0;
};

}  // namespace zornik
