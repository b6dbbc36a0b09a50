// What the Win32 implementation keeps for the open port. Only Win32 files include this: the
// receiver loop (Unit2Win32.cpp) waits and reads on the same handle, and tests look at its line
// settings.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/SerialPort.h"

namespace zornik {

// An overlapped operation's record, its bytes and its event word, on the heap: when a cancelled
// operation does not report its end in time it is given up, and the driver may still write into
// all three, so they are kept until its event says it has ended.
struct HeldIo {
  OVERLAPPED ov{};  // ov.hEvent: a manual-reset event, closed with the record
  std::vector<std::uint8_t> bytes;
  DWORD events = 0;  // what an event wait reports
};

struct SerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the open port, opened overlapped, or none
  // Writes given up after their cancel (at most one: SendFrame refuses to write while one is
  // held, and frees it once it has ended).
  std::vector<std::unique_ptr<HeldIo>> abandoned;
  // The receiver's operations given up after their cancel, handed over when the receiver stops
  // (on the thread that stops it). ClosePort waits for both kinds within one deadline.
  std::vector<std::unique_ptr<HeldIo>> abandonedReceives;
};

// The handle of the open port, or INVALID_HANDLE_VALUE.
inline HANDLE PortHandle(const SerialPort& port) {
  return port.Platform().handle;
}

// True for the errors a port's calls give once its device has gone (a USB adapter pulled out:
// surprise removal), as against a refusal of one operation.
inline bool DeviceRemoved(DWORD error) {
  switch (error) {
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_IO_DEVICE:
    case ERROR_NOT_READY:  // what Wine gives once a line's far end has gone
      return true;
    default:
      return false;
  }
}

// "\\.\COMn" for port index n - 1; empty for an index that names no COM port.
std::string Win32PortPath(int portIndex);

// Fills the line settings the monitor uses into `dcb`, which holds the port's current settings:
// 8 data bits, no parity, 2 stop bits, binary, no parity check, no CTS/DSR/XON/XOFF flow control,
// DTR and RTS raised while the port is open, no error or null-byte replacement, and the rate of
// `baudIndex` (any index outside 0-3 leaves the rate). Every other field is left as it was.
void ApplyLineSettings(DCB& dcb, int baudIndex);

}  // namespace zornik
