// Sets a line's baud rate with termios2 (any rate, 14400 included); false when the driver refuses.
#pragma once

namespace zornik::sim {

bool SetLineBaud(int fd, int baud);

}  // namespace zornik::sim
