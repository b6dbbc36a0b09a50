// Only this file includes <asm/termbits.h>: its struct termios clashes with the C library's.
#include "line/LineSettingsLinux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstring>

namespace zornik::linux_line {

static_assert(sizeof(termios2) <= sizeof(SavedSettings::bytes));
static_assert(alignof(termios2) <= 8);

bool Save(int fd, SavedSettings& saved) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) {
    saved.valid = false;
    return false;
  }
  std::memcpy(saved.bytes, &settings, sizeof settings);
  saved.valid = true;
  return true;
}

bool Restore(int fd, const SavedSettings& saved) {
  if (!saved.valid) {
    return false;
  }
  termios2 settings{};
  std::memcpy(&settings, saved.bytes, sizeof settings);
  return ioctl(fd, TCSETS2, &settings) == 0;
}

namespace {

// The rate's B-constant where it has one, so that programs which know only those can read the
// rate back (Wine's serial layer does, for a COM port mapped to a pseudo-terminal); BOTHER, the
// rate taken from c_ospeed, for the others (14400).
tcflag_t RateBits(unsigned bitsPerSecond) {
  switch (bitsPerSecond) {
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

bool SetRate(int fd, unsigned bitsPerSecond) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) {
    return false;
  }
  // Nothing in CIBAUD: the input rate follows the output rate.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= RateBits(bitsPerSecond);
  settings.c_ospeed = bitsPerSecond;
  settings.c_ispeed = bitsPerSecond;
  return ioctl(fd, TCSETS2, &settings) == 0;
}

std::optional<Rates> ReadRates(int fd) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) {
    return std::nullopt;
  }
  return Rates{settings.c_ospeed, settings.c_ispeed};
}

}  // namespace zornik::linux_line
