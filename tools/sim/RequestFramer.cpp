#include "tools/sim/RequestFramer.h"

#include <algorithm>

#include "protocol/Frames.h"
#include "tools/sim/ModbusSlave.h"

namespace zornik::sim {

double CharacterMs(int baud) {
  constexpr double kBitsPerCharacter = 11.0;
  return kBitsPerCharacter * 1000.0 / baud;
}

double FrameSilenceMs(int baud) {
  return 3.5 * CharacterMs(baud);
}

std::optional<double> RequestFramer::Deadline() const {
  if (pending_.empty()) {
    return std::nullopt;
  }
  const std::size_t expected = ExpectedRequestLength(pending_);
  const bool incomplete = expected != 0 && pending_.size() < expected;
  return lastByteMs_ + (incomplete ? std::max(silenceMs_, kIncompleteGraceMs) : silenceMs_);
}

std::optional<std::vector<std::uint8_t>> RequestFramer::Expire(double nowMs) {
  const auto deadline = Deadline();
  if (!deadline || nowMs < *deadline) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> frame;
  frame.swap(pending_);
  return frame;
}

std::vector<std::vector<std::uint8_t>> RequestFramer::Feed(std::span<const std::uint8_t> bytes,
                                                           double nowMs) {
  std::vector<std::vector<std::uint8_t>> frames;
  if (bytes.empty()) {
    return frames;
  }
  if (auto ended = Expire(nowMs)) {
    frames.push_back(std::move(*ended));
  }
  for (const std::uint8_t b : bytes) {
    pending_.push_back(b);
    const std::size_t expected = ExpectedRequestLength(pending_);
    const bool complete = expected != 0 && pending_.size() == expected &&
                          CrcMatches(pending_.data(), pending_.size());
    if (complete || pending_.size() == kMaxFrameLength) {
      frames.push_back(std::move(pending_));
      pending_.clear();
    }
  }
  lastByteMs_ = nowMs;
  return frames;
}

}  // namespace zornik::sim
