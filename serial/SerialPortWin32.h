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

// A write whose cancellation had not completed when SendFrame gave up on it: the driver may still
// use its record and bytes, so they are kept until the port has closed.
struct AbandonedWrite {
  OVERLAPPED ov{};
  std::vector<std::uint8_t> bytes;
};

struct SerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the open port, opened overlapped, or none
  std::vector<std::unique_ptr<AbandonedWrite>> abandoned;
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
