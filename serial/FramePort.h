// What the engine needs of the serial port: open it by index, change its rate, send one frame,
// and tell whether the line has been lost. SerialPort implements it for the operating system;
// tests implement it with fakes. The port shows nothing to the operator: it reports what
// happened, and the engine decides what the operator sees.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/BaudRates.h"  // the rate of each baud index

namespace zornik {

// The outcome of opening a port.
enum class OpenResult : std::uint8_t {
  kOpened,
  kNoSuchPort,  // the index names no port, or the device is not there
  kNotAllowed,  // the system refuses this user the device
  kInUse,       // another program (or another open here) holds it
  kNotSerial,   // it opened, but it is no serial line
};

class FramePort {
 public:
  virtual ~FramePort() = default;

  // Opens port "COM(portIndex + 1)" with 8 data bits, no parity, 2 stop bits at the rate of
  // baudIndex. While a port is open it changes nothing and returns kOpened.
  virtual OpenResult OpenPort(int portIndex, int baudIndex) = 0;
  virtual bool IsOpen() const = 0;
  // Sets the rate of the open port; an index outside kBaudRates leaves it.
  virtual void ApplyBaudRate(int baudIndex) = 0;
  // Purges both directions, puts the checksum into the last two bytes, writes the whole frame and
  // waits until it has left, no longer than the frame needs on the line plus a small margin.
  // False when no port is open, the port refuses the frame, or it has not left in that time.
  virtual bool SendFrame(std::uint8_t* frame, std::size_t length) = 0;
  // True once the open port's device has gone (an adapter pulled out, the far end of the line
  // closed for good): nothing will pass it again, and it should be closed. False again after
  // ClosePort.
  virtual bool LineLost() const = 0;
  virtual void ClosePort() = 0;
};

}  // namespace zornik
