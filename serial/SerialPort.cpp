// What every system's SerialPort shares.
#include <algorithm>

#include "serial/SerialPort.h"

#include "protocol/Frames.h"

namespace zornik {

namespace {

constexpr long kBitsPerCharacter = 11;  // start bit, 8 data bits, 2 stop bits
constexpr std::chrono::milliseconds kSendMargin{50};
constexpr std::chrono::milliseconds kLongestSend{1000};
// The longest frame Modbus RTU knows.
constexpr std::size_t kLongestFrame = 256;

}  // namespace

std::chrono::milliseconds SendLimit(std::size_t length, int bitsPerSecond) {
  if (bitsPerSecond <= 0) {
    return kLongestSend;
  }
  const long bits = static_cast<long>(std::min<std::size_t>(length, 1024)) * kBitsPerCharacter;
  const std::chrono::milliseconds onLine{(bits * 1000 + bitsPerSecond - 1) / bitsPerSecond};
  return std::min(onLine + kSendMargin, kLongestSend);
}

bool SerialPort::SendFrame(std::uint8_t* frame, std::size_t length) {
  if (!IsOpen() || frame == nullptr || length < 2 || length > kLongestFrame || !ReadyToSend()) {
    return false;
  }
  // Bytes received but not yet read, and bytes not yet sent, belong to earlier requests.
  PurgeBothWays();
  requests_.fetch_add(1, std::memory_order_acq_rel);
  PutCrc(frame, length);
  const Written outcome = WriteWithin(frame, length, SendLimit(length, bitsPerSecond_));
  if (outcome == Written::kLost) {
    MarkLineLost();
  }
  return outcome == Written::kSent;
}

}  // namespace zornik
