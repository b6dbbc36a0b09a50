// The receiver thread, SecondProcess: the only reader of the serial port. It waits for bytes,
// gathers them in a ReplyAssembler and tells ReceiverEvents what it recognised. This header and
// the thread's life (Unit2.cpp) are the same on every system; the wait and the read live in the
// system's file (Unit2Posix.cpp, Unit2Win32.cpp).
//
// Life: construct it (suspended: no thread runs yet) once the port has opened, Resume() it, and
// call StopReceiver() before SerialPort::ClosePort(). StopReceiver returns promptly without any
// byte arriving, and once it has returned the thread has ended and no longer uses the port. When
// the device goes away the loop marks the port's line lost, reports it once and parks: it waits
// for StopReceiver alone and never touches the port again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "serial/ReceiverEvents.h"
#include "serial/SerialPort.h"

namespace zornik {

// Test seams of the receive loop; empty functions are not called.
struct ReceiverSeams {
  // Runs on the receiver thread after a wait has reported bytes and before they are read.
  std::function<void()> beforeRead;
};

class ReceiverLine;  // one system's wait-and-read step (ReceiverLine.h)

class SecondProcess {
 public:
  // Suspended: nothing runs until Resume(). `port` and `events` must outlive the thread.
  SecondProcess(SerialPort& port, ReceiverEvents& events, ReceiverSeams seams = {});
  // Stops the thread if it still runs (StopReceiver).
  ~SecondProcess();
  SecondProcess(const SecondProcess&) = delete;
  SecondProcess& operator=(const SecondProcess&) = delete;

  // Starts the receive loop (Execute) on its own thread. True when the loop runs after the call
  // (a second call changes nothing); false when the thread could not be started or StopReceiver
  // has already been called: a stopped receiver is not started again (make a new one).
  bool Resume();

  // Asks the loop to end, ends its pending wait and waits until the thread has ended. Returns
  // promptly with no byte arriving and with the line unplugged. Safe to call more than once and
  // on a receiver that was never resumed. Call it from the thread that called Resume().
  void StopReceiver();

  // Bytes read from the port so far (any thread may ask).
  std::uint64_t BytesReceived() const noexcept {
    return bytesReceived_.load(std::memory_order_acquire);
  }

 private:
  // The receive loop: wait, read what the driver holds (at most the room left), apply the
  // reply rules, report what was recognised; until StopReceiver. A lost line parks it.
  void Execute();

  SerialPort& port_;
  ReceiverEvents& events_;
  ReceiverSeams seams_;
  std::unique_ptr<ReceiverLine> line_;  // made by Resume, released after the thread has ended
  std::atomic<bool> terminated_{false};
  std::atomic<std::uint64_t> bytesReceived_{0};
  std::thread thread_;
  bool stopped_ = false;  // StopReceiver has been called (controlling thread only)
};

}  // namespace zornik
