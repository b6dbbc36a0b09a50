// Cuts the byte stream a slave receives into requests, the way a slave on a real line does: a
// request whose function fixes its length ends with its last byte (when its checksum holds);
// anything else ends when the line has been silent for 3.5 character times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zornik::sim {

// One character on the line is 11 bits: start, 8 data bits, no parity, 2 stop bits.
double CharacterMs(int baud);
// The silence that ends a frame: 3.5 character times.
double FrameSilenceMs(int baud);

class RequestFramer {
 public:
  // A frame whose function fixes its length but whose bytes stop coming early is given this much
  // silence at least before it is cut off (serial adapters on USB deliver bytes in bursts).
  static constexpr double kIncompleteGraceMs = 20.0;

  explicit RequestFramer(double silenceMs) : silenceMs_(silenceMs) {}

  // Takes the bytes that arrived at `nowMs` and returns the frames they complete, in order
  // (a frame in progress that the silence before these bytes had already ended comes first).
  std::vector<std::vector<std::uint8_t>> Feed(std::span<const std::uint8_t> bytes, double nowMs);

  // Ends the frame in progress when the line has been silent long enough by `nowMs`.
  std::optional<std::vector<std::uint8_t>> Expire(double nowMs);

  // The time at which the frame in progress ends if nothing more comes; none when idle.
  std::optional<double> Deadline() const;

  // Forgets the frame in progress (the line was closed).
  void Reset() { pending_.clear(); }

 private:
  std::vector<std::uint8_t> pending_;
  double lastByteMs_ = 0.0;
  double silenceMs_;
};

}  // namespace zornik::sim
