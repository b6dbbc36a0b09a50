// What the POSIX implementation keeps for the open port. Only POSIX files include this: the
// receiver loop (Unit2Posix.cpp) polls the same descriptor, and tests look at its settings.
#pragma once

#include "line/LineSettingsLinux.h"
#include "serial/SerialPort.h"

namespace zornik {

struct SerialPort::Impl {
  int fd = -1;  // the open port, or -1
  linux_line::SavedSettings saved;
};

// The descriptor of the open port, or -1.
inline int PortDescriptor(const SerialPort& port) {
  return port.Platform().fd;
}

}  // namespace zornik
