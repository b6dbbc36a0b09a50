// What the engine needs of the serial port: open it by index, change its rate, send one frame.
// SerialPort implements it for the operating system; tests implement it with fakes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zornik {

// Baud rates by index; any other index leaves the port's rate as it is.
inline constexpr int kBaudRates[] = {4800, 9600, 14400, 19200};

class FramePort {
 public:
  virtual ~FramePort() = default;

  // Opens port "COM(portIndex + 1)" with 8 data bits, no parity, 2 stop bits at the rate of
  // baudIndex. On failure shows "Неудача" through the port's message sink and returns false.
  virtual bool OpenPort(int portIndex, int baudIndex) = 0;
  virtual bool IsOpen() const = 0;
  // Sets the rate of the open port; an index outside 0-3 leaves it.
  virtual void ApplyBaudRate(int baudIndex) = 0;
  // Purges both directions, puts the checksum into the last two bytes, writes the whole frame and
  // waits until it has left. False when no port is open or the port refuses the frame.
  virtual bool SendFrame(std::uint8_t* frame, std::size_t length) = 0;
  virtual void ClosePort() = 0;
};

}  // namespace zornik
