// The receiver control the engine uses, over the serial layer's receiver thread SecondProcess:
// created suspended and resumed by the first scan that opens the port, stopped before the port
// closes.
#pragma once

#include <memory>

#include "monitor/ReceiverControl.h"
#include "serial/ReceiverEvents.h"
#include "serial/SerialPort.h"
#include "serial/Unit2.h"

namespace zornik::ui {

class ReceiverThread : public ReceiverControl {
 public:
  ReceiverThread(SerialPort& port, ReceiverEvents& events) : port_(port), events_(events) {}
  ~ReceiverThread() override;  // stops the thread if it still runs

  // Throws std::runtime_error when the thread cannot be started (shown in the error box).
  void Start() override;
  void StopReceiver() override;
  bool Started() const override { return process_ != nullptr; }

 private:
  SerialPort& port_;
  ReceiverEvents& events_;
  std::unique_ptr<SecondProcess> process_;
};

}  // namespace zornik::ui
