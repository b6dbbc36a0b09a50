// What the simulated device has still to send: the writes SimBus plans, held until they are due
// and the line takes them, in a buffer of fixed size like a device's transmit buffer. A reply that
// does not fit beside what is held is lost whole, so a master that sends and never reads cannot
// make the simulator hold its replies without limit. Pure: time comes in as milliseconds.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "tools/sim/SimBus.h"

namespace zornik::sim {

class TransmitQueue {
 public:
  // Bytes held at the most: what a serial driver's transmit buffer holds (a memory page). A
  // master's burst of requests with stray bytes between the replies still fits.
  static constexpr std::size_t kCapacity = 4096;

  // Takes the writes of one reply (stray bytes and the reply's pieces) when they fit beside the
  // bytes held, and always into an empty buffer; otherwise takes none and returns false.
  bool Offer(std::span<const LineWrite> writes);

  // The first write held, when it is due at `nowMs`: the bytes of it not yet sent, and what to
  // trace of it (the first time only; kNone afterwards).
  struct Due {
    std::span<const std::uint8_t> bytes;
    TraceKind trace = TraceKind::kNone;
    std::span<const std::uint8_t> traced;
  };
  std::optional<Due> Next(double nowMs);

  // `count` bytes of the due write went onto the line.
  void Sent(std::size_t count);

  // When the first write held is due; nothing when none is held.
  std::optional<double> NextDue() const;
  std::size_t HeldBytes() const { return held_; }
  void Clear();

 private:
  std::deque<LineWrite> writes_;
  std::size_t sent_ = 0;  // bytes of the first write already on the line
  bool traced_ = false;   // the first write's trace has been given out
  std::size_t held_ = 0;  // bytes not yet on the line
};

}  // namespace zornik::sim
