// The line's baud rate through the Linux termios2 interface, which also takes rates that have no
// B-constant (14400). Kept apart: <asm/termbits.h> cannot share a file with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include "tools/sim/LineBaud.h"

namespace zornik::sim {
namespace {

// The rate's B-constant where it has one, so that programs which know only those can read the
// rate back (Wine's serial layer does, for GetCommState on a port mapped to the simulator's
// pseudo-terminal); BOTHER, the rate taken from c_ospeed, for the others.
tcflag_t RateBits(int baud) {
  switch (baud) {
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    default:
      return BOTHER;
  }
}

}  // namespace

bool SetLineBaud(int fd, int baud) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) {
    return false;
  }
  // The input rate follows the output rate (nothing in CIBAUD).
  t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= RateBits(baud);
  t.c_ispeed = static_cast<speed_t>(baud);
  t.c_ospeed = static_cast<speed_t>(baud);
  return ioctl(fd, TCSETS2, &t) == 0;
}

}  // namespace zornik::sim
