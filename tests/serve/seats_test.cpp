// Who makes room at a server's caps, and how its drops reach the log: tables of connections and
// the choice for a newcomer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/Seats.h"

namespace zornik {
namespace {

// "a:k:5": a seat from address a, kept (k) or not (-), quiet since 5 ms.
std::vector<Seat> Seats(const std::vector<std::string>& texts) {
  std::vector<Seat> seats;
  for (const std::string& text : texts) {
    const auto first = text.find(':');
    const auto second = text.find(':', first + 1);
    seats.push_back(
        {text.substr(0, first), text[first + 1] == 'k', std::stoll(text.substr(second + 1))});
  }
  return seats;
}

struct SeatCase {
  const char* Name;
  std::vector<std::string> Seats;
  const char* Address;
  bool Local;
  SeatChoice::Kind What;
  std::size_t Free;
};

TEST(ChooseSeat, TheQuietestUnkeptMakesRoom) {
  using K = SeatChoice::Kind;
  const SeatLimits limits{3, 2};
  const std::vector<SeatCase> cases = {
      {"room left", {"127.0.0.1:-:1"}, "127.0.0.1", true, K::kTake, 0},
      {"full: the quietest goes", {"l:-:5", "l:-:2", "l:-:9"}, "l", true, K::kFreeFirst, 1},
      {"a kept one is passed over", {"l:k:1", "l:-:7", "l:-:3"}, "l", true, K::kFreeFirst, 2},
      {"all kept: refused", {"l:k:1", "l:k:2", "l:k:3"}, "l", true, K::kRefuse, 0},
      // One address beyond this host at its own cap makes room among its own only.
      {"its own cap: its own quietest", {"x:-:9", "x:-:4", "y:-:1"}, "x", false, K::kFreeFirst, 1},
      {"its own cap, all kept", {"x:k:9", "x:k:4"}, "x", false, K::kRefuse, 0},
      {"another address is under its cap", {"x:-:9", "x:-:4"}, "y", false, K::kTake, 0},
      {"this host has no address cap", {"l:-:9", "l:-:4"}, "l", true, K::kTake, 0},
      {"total cap from beyond", {"x:-:9", "y:-:4", "l:k:1"}, "z", false, K::kFreeFirst, 1},
  };
  for (const SeatCase& c : cases) {
    const SeatChoice choice = ChooseSeat(Seats(c.Seats), c.Address, c.Local, limits);
    EXPECT_EQ(choice.What, c.What) << c.Name;
    if (c.What == K::kFreeFirst) {
      EXPECT_EQ(choice.Free, c.Free) << c.Name;
    }
  }
}

TEST(LogThrottle, OneLineAWindowAndTheCountHeldBack) {
  LogThrottle throttle(1000);
  int held = -1;
  EXPECT_TRUE(throttle.Pass(0, held));
  EXPECT_EQ(held, 0);
  EXPECT_FALSE(throttle.Pass(10, held));
  EXPECT_FALSE(throttle.Pass(999, held));
  EXPECT_TRUE(throttle.Pass(1000, held));
  EXPECT_EQ(held, 2);
  EXPECT_TRUE(throttle.Pass(5000, held));
  EXPECT_EQ(held, 0);
}

}  // namespace
}  // namespace zornik
