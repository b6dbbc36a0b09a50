// What the Win32 implementation keeps for the open port. Only Win32 files include this: the
// receiver loop (Unit2Win32.cpp) waits and reads on the same handle, and tests look at its line
// settings.
#pragma once

#include <windows.h>

#include <string>

#include "serial/SerialPort.h"

namespace zornik {

struct SerialPort::Impl {
  HANDLE handle = INVALID_HANDLE_VALUE;  // the open port, opened overlapped, or none
};

// The handle of the open port, or INVALID_HANDLE_VALUE.
inline HANDLE PortHandle(const SerialPort& port) {
  return port.Platform().handle;
}

// "\\.\COMn" for port index n - 1; empty for an index that names no COM port.
std::string Win32PortPath(int portIndex);

// Fills the line settings the monitor uses into `dcb`, which holds the port's current settings:
// 8 data bits, no parity, 2 stop bits, binary, no parity check, no CTS/DSR/XON/XOFF flow control,
// DTR and RTS raised while the port is open, no error or null-byte replacement, and the rate of
// `baudIndex` (any index outside 0-3 leaves the rate). Every other field is left as it was.
void ApplyLineSettings(DCB& dcb, int baudIndex);

}  // namespace zornik
