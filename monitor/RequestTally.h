// The request tally: the requests the poll and the watch sent to each unit since the program
// started, and those that failed, by why. It rides along in the link flags: the engine (the
// user-interface thread) notes each request it sends and when its time is over, the receiver's
// outcomes (the receiver thread) note each answer and each reply that came spoiled. Every counter
// is one atomic; the request under way is one atomic word that either side closes with a
// compare-and-swap, so neither side ever waits for the other. Scan queries and setting writes are
// not counted: they are never the request under way.
//
// A request counts at most one failure. It is closed by the first of: an accepted reply to it (no
// failure), a reply that came spoiled (crc or malformed, as the receiver finds it), its time
// running out unanswered (timeout), or the next request cutting it short before its time was out
// (nothing; as the line's schedule does not count a cut exchange against its unit). Whatever
// comes for it after that counts nothing: a wrong checksum followed by silence is one crc failure.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "monitor/LineSchedule.h"

namespace zornik {

// Why a request failed.
enum class RequestFailure : std::uint8_t {
  kTimeout,    // no reply in its time
  kCrc,        // a reply of the expected length with a wrong checksum
  kMalformed,  // bytes that made no reply: a wrong length or function, an exception reply
};
inline constexpr std::size_t kRequestFailureKinds = 3;

// Who sent the request under way, and so which accepted reply answers it.
enum class Asker : std::uint8_t { kPoll, kWatch };

// One unit's counts.
struct UnitTally {
  std::uint8_t Address = 0;
  std::uint64_t Requests = 0;
  std::array<std::uint64_t, kRequestFailureKinds> Failures{};  // indexed by RequestFailure

  friend bool operator==(const UnitTally&, const UnitTally&) = default;
};

class RequestTally {
 public:
  static constexpr std::uint8_t kFirstAddress = 1;
  static constexpr std::uint8_t kLastAddress = 247;

  // A request went out to `address` / one to it failed. An address outside 1-247 is not counted.
  void Sent(std::uint8_t address) noexcept;
  void Failed(std::uint8_t address, RequestFailure kind) noexcept;

  // The units with any request or failure counted, by address.
  std::vector<UnitTally> Units() const;

  // The engine's side. The request to `address` (asking `what`) is about to go out: it becomes
  // the one under way; a request still under way is forgotten without counting (the engine ends
  // it first). Not counted as sent until Sent.
  void Open(std::uint8_t address, Asker asker, WatchAsk what) noexcept;
  // The time of the request under way ran out: a timeout, unless it is closed already.
  void TimedOut() noexcept;
  // The request under way is closed without counting: cut short, or it never went out.
  void Forget() noexcept;

  // The receiver's side. An accepted reply for `asker`: closes the request under way when it is
  // that asker's (for the watch, also to `address`; the poll's reply is the poll's from any
  // address, as the receiver routes it).
  void Answered(Asker asker, std::uint8_t address) noexcept;
  // A reply that came spoiled: counts `kind` against the request under way and closes it, when it
  // asks `onlyFor` (any request when none).
  void Spoiled(RequestFailure kind, std::optional<WatchAsk> onlyFor) noexcept;

 private:
  struct Counters {
    std::atomic<std::uint64_t> Requests{0};
    std::array<std::atomic<std::uint64_t>, kRequestFailureKinds> Failures{};
  };
  // The word of the request under way: the address in bits 0-7, the watch's in bit 8, a register
  // read in bit 9, open in bit 10, and from bit 11 up a number that changes with every Open.
  static constexpr std::uint32_t kWatchBit = 1U << 8;
  static constexpr std::uint32_t kRegistersBit = 1U << 9;
  static constexpr std::uint32_t kOpenBit = 1U << 10;
  static constexpr unsigned kSerialShift = 11;

  // Closes the word `seen` when it is still the one under way; true when this call closed it.
  bool Close(std::uint32_t seen) noexcept;

  std::array<Counters, kLastAddress + 1> units_{};
  std::atomic<std::uint32_t> underWay_{0};
};

}  // namespace zornik
