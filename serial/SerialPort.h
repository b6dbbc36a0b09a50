// The one serial port of the monitor. This header is the same on every system; each system's
// implementation lives in its own file (SerialPortPosix.cpp, SerialPortWin32.cpp) and keeps its
// handle in the Impl it defines.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "serial/FramePort.h"

namespace zornik {

// The longest SendFrame may take: the frame's time on the line at `bitsPerSecond` (11 bits a
// character: 8 data bits, 2 stop bits and the start bit) plus a margin for the driver, never more
// than one second. A rate of 0 (unknown) gives the second.
std::chrono::milliseconds SendLimit(std::size_t length, int bitsPerSecond);

// How the write of a frame ended, as each system's write step reports it to SendFrame.
enum class Written {
  kSent,     // every byte has left the port
  kRefused,  // the port refused it or it did not leave within its limit
  kLost,     // the device has gone: the line is lost
};

class SerialPort final : public FramePort {
 public:
  SerialPort();
  ~SerialPort() override;  // closes the port if it is open
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Opens "COM(portIndex + 1)" (see line/PortNames.h) for this program alone: raw 8 data bits, no
  // parity, 2 stop bits, no flow control, DTR and RTS raised, at the rate of baudIndex (0-3:
  // 4800, 9600, 14400, 19200; any other index leaves the rate). A port that is missing, busy or
  // not ours to open gives the reason, and no port is open. While a port is open it changes
  // nothing and returns kOpened: the open port stays in use until ClosePort.
  OpenResult OpenPort(int portIndex, int baudIndex) override;
  bool IsOpen() const override;
  // Changes only the rate of the open port; an index outside 0-3 leaves it.
  void ApplyBaudRate(int baudIndex) override;
  // Discards what the driver holds in both directions, puts the checksum into the last two bytes,
  // writes the whole frame and returns true once it has left the port. False when no port is
  // open, `length` is below 2, the port refuses the frame, or it has not left within SendLimit.
  // A write that fails because the device has gone marks the line lost. Every call that reaches
  // the port counts as a new request (RequestCount()).
  bool SendFrame(std::uint8_t* frame, std::size_t length) override;
  bool LineLost() const override { return lost_.load(std::memory_order_acquire); }
  // Puts back the settings the port had before OpenPort and closes it. Call it only once the
  // receiver has stopped (SecondProcess::StopReceiver).
  void ClosePort() override;

  // The receiver found the device gone. Any thread may call it.
  void MarkLineLost() noexcept { lost_.store(true, std::memory_order_release); }

  // Goes up by one each time SendFrame has purged the port and is about to write a request. The
  // receiver drops a partial reply when it sees it move. Any thread may read it.
  std::uint32_t RequestCount() const noexcept { return requests_.load(std::memory_order_acquire); }

  struct Impl;  // defined by the system's implementation file
  Impl& Platform() const noexcept { return *impl_; }

 private:
  // SendFrame's steps, one file per system. Whether a frame may go out at all (a port whose
  // driver still holds an earlier write that ignored its cancel takes none), the purge of what
  // the driver holds in both directions, and the write with its wait for the bytes to leave.
  bool ReadyToSend();
  void PurgeBothWays();
  Written WriteWithin(const std::uint8_t* frame, std::size_t length,
                      std::chrono::milliseconds limit);

  std::unique_ptr<Impl> impl_;
  std::atomic<std::uint32_t> requests_{0};
  std::atomic<bool> lost_{false};
  int bitsPerSecond_ = 0;  // the line's rate, 0 when it is not known
};

}  // namespace zornik
