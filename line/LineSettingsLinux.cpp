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

bool SetRate(int fd, unsigned bitsPerSecond) {
  termios2 settings{};
  if (ioctl(fd, TCGETS2, &settings) != 0) {
    return false;
  }
  // BOTHER for output and input: the rates are taken from c_ospeed and c_ispeed.
  settings.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  settings.c_cflag |= static_cast<tcflag_t>(BOTHER | (BOTHER << IBSHIFT));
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
