#include "serve/Seats.h"

namespace zornik {

namespace {

// The quietest seat not kept among those `mine` picks; seats.size() when there is none.
template <class Pick>
std::size_t Quietest(const std::vector<Seat>& seats, Pick mine) {
  std::size_t best = seats.size();
  for (std::size_t i = 0; i < seats.size(); ++i) {
    if (seats[i].Kept || !mine(seats[i])) {
      continue;
    }
    if (best == seats.size() || seats[i].QuietSinceMs < seats[best].QuietSinceMs) {
      best = i;
    }
  }
  return best;
}

SeatChoice FreeOrRefuse(std::size_t index, std::size_t none) {
  if (index == none) {
    return {SeatChoice::Kind::kRefuse, 0};
  }
  return {SeatChoice::Kind::kFreeFirst, index};
}

}  // namespace

SeatChoice ChooseSeat(const std::vector<Seat>& seats, std::string_view address, bool local,
                      const SeatLimits& limits) {
  const auto same = [address](const Seat& s) { return s.Address == address; };
  if (!local) {
    int fromThere = 0;
    for (const Seat& s : seats) {
      fromThere += same(s) ? 1 : 0;
    }
    if (fromThere >= limits.PerAddress) {
      return FreeOrRefuse(Quietest(seats, same), seats.size());
    }
  }
  if (static_cast<int>(seats.size()) >= limits.Total) {
    return FreeOrRefuse(Quietest(seats, [](const Seat&) { return true; }), seats.size());
  }
  return {};
}

bool LogThrottle::Pass(std::int64_t nowMs, int& held) {
  if (any_ && nowMs - lastMs_ < windowMs_) {
    ++held_;
    return false;
  }
  any_ = true;
  lastMs_ = nowMs;
  held = held_;
  held_ = 0;
  return true;
}

}  // namespace zornik
