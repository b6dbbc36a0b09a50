// One system's part of the receive loop: the wait for bytes (or for a wake-up), the read, and the
// wake-up itself. The thread around it is written once, in Unit2.cpp. Used by the serial layer
// alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "serial/SerialPort.h"
#include "serial/Unit2.h"

namespace zornik {

class ReceiverLine {
 public:
  enum class Pass {
    kRead,     // bytes were read into the room given; their count is in `got`
    kNothing,  // the wait ended without bytes (a purge took them, an event without characters)
    kWoken,    // Wake() ended the wait
    kLost,     // the device has gone: nothing will pass this port again
  };

  // This system's line for `port`, or nullptr when its wake-up cannot be made.
  static std::unique_ptr<ReceiverLine> Make(const SerialPort& port, const ReceiverSeams& seams);

  virtual ~ReceiverLine() = default;
  // Waits until bytes are there or Wake() is called, then reads at most `room.size()` bytes
  // into `room`; `room` is asked for only once the wait has seen bytes. Never spins: a pass that
  // finds nothing again and again rests.
  virtual Pass WaitAndRead(const std::function<std::span<std::uint8_t>()>& room,
                           std::size_t& got) = 0;
  // Waits for Wake() alone, without touching the port.
  virtual void Park() = 0;
  // Ends the pending or the next wait of WaitAndRead or Park. Any thread may call it.
  virtual void Wake() = 0;
};

}  // namespace zornik
