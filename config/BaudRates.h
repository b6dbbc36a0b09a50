// The baud rates the monitor offers, by the index that config.ini and the settings window keep
// (PortSettings::BaudIndex). The serial layer sets the line to them and zornik-sim accepts them.
#pragma once

#include <iterator>
#include <optional>

namespace zornik {

inline constexpr int kBaudRates[] = {4800, 9600, 14400, 19200};

// The rate of `baudIndex`; nothing for an index outside the table.
constexpr std::optional<int> BaudRateOfIndex(int baudIndex) {
  if (baudIndex < 0 || baudIndex >= static_cast<int>(std::size(kBaudRates))) {
    return std::nullopt;
  }
  return kBaudRates[baudIndex];
}

// The index of `bitsPerSecond`; nothing for a rate the monitor does not offer.
constexpr std::optional<int> BaudIndexOfRate(int bitsPerSecond) {
  for (int i = 0; i < static_cast<int>(std::size(kBaudRates)); ++i) {
    if (kBaudRates[i] == bitsPerSecond) {
      return i;
    }
  }
  return std::nullopt;
}

}  // namespace zornik
