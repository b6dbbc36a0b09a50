// The chosen COM port and baud rate, as read from "config.ini".
#pragma once

#include <cstdint>

namespace zornik {

struct PortSettings {
  std::int32_t PortIndex = 0;  // COM port number minus one: 0 is COM1
  std::int32_t BaudIndex = 0;  // an index into kBaudRates (BaudRates.h)
};

}  // namespace zornik
