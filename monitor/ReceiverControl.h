// Starting and stopping the receiver thread, as the bus scan and the window's close handler need
// it. ReceiverThread (ReceiverThread.h) is the real one, around the serial layer's SecondProcess;
// tests use fakes.
#pragma once

namespace zornik {

class ReceiverControl {
 public:
  virtual ~ReceiverControl() = default;
  // Creates the receiver suspended and resumes it. Called each time the port has opened.
  virtual void Start() = 0;
  // Asks the receiver to stop, ends its pending wait and returns once it no longer uses the port.
  // A later Start makes a new receiver.
  virtual void StopReceiver() = 0;
  // A receiver is running (started and not stopped since).
  virtual bool Started() const = 0;
};

}  // namespace zornik
