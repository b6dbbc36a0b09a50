// The parts of the line set-up that need Linux's termios2 interface: any bit rate (14400 is not a
// termios constant) and a copy of the complete settings, rate included, to restore at close.
// Kept apart because <asm/termbits.h> cannot share a file with <termios.h>.
#pragma once

#include <cstddef>
#include <optional>

namespace zornik::linux_line {

// The complete line settings of a terminal, as the kernel holds them (opaque here).
struct SavedSettings {
  alignas(8) unsigned char bytes[64] = {};
  bool valid = false;
};

// Reads the settings of `fd` into `saved`; false when `fd` is not a terminal.
bool Save(int fd, SavedSettings& saved);
// Puts back settings read by Save; does nothing when they are not valid.
bool Restore(int fd, const SavedSettings& saved);

// Sets input and output to `bitsPerSecond`, any rate the driver can make (as its B-constant where
// it has one); no other setting changes.
bool SetRate(int fd, unsigned bitsPerSecond);

// The output and input rates of `fd` in bits per second.
struct Rates {
  unsigned output = 0;
  unsigned input = 0;
};
std::optional<Rates> ReadRates(int fd);

}  // namespace zornik::linux_line
