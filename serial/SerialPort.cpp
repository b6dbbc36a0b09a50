// What every system's SerialPort shares.
#include <algorithm>

#include "serial/SerialPort.h"

namespace zornik {

namespace {

constexpr long kBitsPerCharacter = 11;  // start bit, 8 data bits, 2 stop bits
constexpr std::chrono::milliseconds kSendMargin{50};
constexpr std::chrono::milliseconds kLongestSend{1000};

}  // namespace

std::chrono::milliseconds SendLimit(std::size_t length, int bitsPerSecond) {
  if (bitsPerSecond <= 0) {
    return kLongestSend;
  }
  const long bits = static_cast<long>(std::min<std::size_t>(length, 1024)) * kBitsPerCharacter;
  const std::chrono::milliseconds onLine{(bits * 1000 + bitsPerSecond - 1) / bitsPerSecond};
  return std::min(onLine + kSendMargin, kLongestSend);
}

}  // namespace zornik
