// Opening and setting up a serial line on a POSIX system, shared by the monitor's serial port and
// zornik-sim's --port: the device opened for this program alone, raw 8 data bits, no parity,
// 2 stop bits, no flow control; its settings saved first and put back at close.
#pragma once

#include "line/LineSettingsLinux.h"

namespace zornik::posix_line {

// Opens `path` read-write, non-blocking, as no controlling terminal, closed on exec; -1 with
// errno on failure.
int Open(const char* path);

enum class Taken {
  kTaken,        // this program alone holds the line; its settings are in `saved`
  kInUse,        // another program (or another open here) holds it
  kNotTerminal,  // no serial line (or pseudo-terminal) at all
};

// Takes the open line for this program alone: an exclusive flock, then the terminal exclusive
// (TIOCEXCL: later opens fail with EBUSY; the superuser is exempt, the flock still holds), with
// its settings saved in `saved`.
Taken TakeExclusively(int fd, linux_line::SavedSettings& saved);

// Raw 8 data bits, no parity, 2 stop bits, receiver on, modem lines ignored, no RTS/CTS, no
// XON/XOFF; `minimum` is VMIN (0: a read returns what is there at once; 1 with O_NONBLOCK: an
// empty line reads as EAGAIN, so 0 bytes means the far end has gone), VTIME 0. The rate is left.
bool SetRaw8N2(int fd, unsigned char minimum);

// Puts back the settings TakeExclusively saved, lets other opens in again and closes `fd`.
void Release(int fd, const linux_line::SavedSettings& saved);

}  // namespace zornik::posix_line
