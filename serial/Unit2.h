// The receiver thread, SecondProcess: the only reader of the serial port. It waits for bytes,
// gathers them in a ReplyAssembler and tells ReceiverEvents what it recognised. This header is the
// same on every system; the loop itself lives in the system's file (Unit2Posix.cpp).
//
// Life: construct it (suspended: no thread runs yet) once the port has opened, Resume() it, and
// call StopReceiver() before SerialPort::ClosePort(). StopReceiver returns promptly without any
// byte arriving, and once it has returned the thread has ended and no longer uses the port.
#pragma once

#include <cstdint>
#include <memory>

#include "serial/ReceiverEvents.h"
#include "serial/SerialPort.h"

namespace zornik {

class SecondProcess {
 public:
  // Suspended: nothing runs until Resume(). `port` and `events` must outlive the thread.
  SecondProcess(SerialPort& port, ReceiverEvents& events);
  // Stops the thread if it still runs (StopReceiver).
  ~SecondProcess();
  SecondProcess(const SecondProcess&) = delete;
  SecondProcess& operator=(const SecondProcess&) = delete;

  // Starts the receive loop (Execute) on its own thread. True when the loop runs after the call
  // (a second call changes nothing); false when the thread could not be started or StopReceiver
  // has already been called: a stopped receiver is not started again.
  bool Resume();

  // Asks the loop to end, ends its pending wait and waits until the thread has ended. Returns
  // promptly with no byte arriving and with the line unplugged. Safe to call more than once and
  // on a receiver that was never resumed. Call it from the thread that called Resume().
  void StopReceiver();

  // Bytes read from the port so far (any thread may ask).
  std::uint64_t BytesReceived() const noexcept;

  struct Impl;  // defined by the system's implementation file

 private:
  // The receive loop: wait, read what the driver holds (at most the room left), apply the
  // reply rules, report what was recognised; until StopReceiver.
  void Execute();

  std::unique_ptr<Impl> impl_;
};

}  // namespace zornik
