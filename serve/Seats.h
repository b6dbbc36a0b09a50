// Who makes room when a server is full: its rule for taking a new connection at its caps (on the
// connections at once, and on those from one address beyond this host), and for telling the
// operator of its drops without flooding the log. Plain code: the socket layer above describes its
// connections and carries the choice out.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zornik {

// One connection as the rule sees it.
struct Seat {
  std::string Address;            // the peer's address as text
  bool Kept = false;              // never closed for a newcomer: logged in, or its request whole
  std::int64_t QuietSinceMs = 0;  // since when it has said nothing that counts (steady time)
};

struct SeatLimits {
  int Total = 32;      // connections at once
  int PerAddress = 8;  // from one address that is not this host's own
};

// What to do with a newcomer from `address` (`local`: an address of this host's loopback).
struct SeatChoice {
  enum class Kind : std::uint8_t { kTake, kFreeFirst, kRefuse };
  Kind What = Kind::kTake;
  std::size_t Free = 0;  // for kFreeFirst: the index of the seat to close first
};

// At a cap the newcomer takes the place of the connection quiet longest that is not kept: one of
// its own address at that address's cap, any at the total cap. When every candidate is kept, the
// newcomer is refused: a connection that matters is never closed for one that may not.
SeatChoice ChooseSeat(const std::vector<Seat>& seats, std::string_view address, bool local,
                      const SeatLimits& limits);

// Lets through one line of a kind at most each `windowMs`; the lines held back meanwhile are
// counted and their number handed to the next line let through.
class LogThrottle {
 public:
  explicit LogThrottle(std::int64_t windowMs) : windowMs_(windowMs) {}
  // Whether a line may be logged at `nowMs`; `held` is set to the lines held back before it.
  bool Pass(std::int64_t nowMs, int& held);

 private:
  std::int64_t windowMs_;
  bool any_ = false;
  std::int64_t lastMs_ = 0;
  int held_ = 0;
};

}  // namespace zornik
