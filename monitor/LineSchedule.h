// The line's schedule: which request goes on the line next, for the watched units beside the
// chosen one. The chosen unit keeps the poll's cadence (Timer1: one request every 500 ms, never
// moved); the watched units are asked in the gaps between its exchanges, one request on the line
// at a time, each unit's status and register read in turn, at most one request per unit every
// kWatchPeriodMs. A request goes only when its whole exchange (the request, the longest reply, the
// time limit) ends before the chosen unit's next tick. A unit silent for kSilentToDemote requests
// in a row is demoted: asked once after 2 s, then 4, 8, ... up to 30 s, taking no slot from the
// others meanwhile; one answer promotes it back. With no unit chosen the watched units share the
// line in turn. Pure rules with no clock of their own: every call says what time it is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zornik {

enum class WatchAsk : std::uint8_t { kStatus, kRegisters };

// A watched unit is asked at most once in this period (status and registers in turn), as the
// chosen unit is: the gaps follow the chosen unit's ticks, so a shorter period would not refresh
// a unit sooner unless it were asked twice in one gap.
inline constexpr std::int64_t kWatchPeriodMs = 500;
// Requests in a row without an answer that demote a unit.
inline constexpr int kSilentToDemote = 3;
inline constexpr std::int64_t kFirstBackOffMs = 2000;
inline constexpr std::int64_t kLongestBackOffMs = 30000;
// A watch exchange ends at least this long before the chosen unit's next tick (the timer's own
// lateness or earliness).
inline constexpr std::int64_t kTickGuardMs = 10;

// The silence between two frames at `baud`: 3.5 characters of 11 bits, at least 2 ms, in whole
// milliseconds rounded up. A rate that is not positive counts as 4800 baud.
std::int64_t FrameSilenceMs(int baud);
// How long a request's exchange may take at `baud`: the request and the reply on the line with a
// silence after each, the 16 ms a USB adapter may hold bytes back and 50 ms for the device.
// Never the one second a stuck send may take.
std::int64_t ExchangeLimitMs(int baud, WatchAsk what);

struct WatchRequest {
  std::uint8_t Address = 0;
  WatchAsk What = WatchAsk::kStatus;
  std::int64_t DeadlineMs = 0;  // the exchange is over by then, answered or not
  friend bool operator==(const WatchRequest&, const WatchRequest&) = default;
};

// What the schedule says at a moment: a request to send now, or none; and when to look again
// (none: only the next tick or answer brings work).
struct WatchStep {
  std::optional<WatchRequest> Send;
  std::optional<std::int64_t> WakeMs;
};

class LineSchedule {
 public:
  // The units to watch, in the order they are shared out; a unit that stays keeps its state.
  void SetUnits(const std::vector<std::uint8_t>& addresses);
  const std::vector<std::uint8_t>& Units() const { return order_; }
  void SetBaud(int baud) { baud_ = baud; }
  int Baud() const { return baud_; }

  // The chosen unit (0: none) and whether its poll runs. The chosen unit is never asked by the
  // watch: its poll asks it.
  void SetChosen(std::uint8_t address, bool polling);
  // The chosen unit's request went out at `nowMs` (Timer1's tick): its exchange begins, and the
  // next tick is due one poll period later. A watch exchange still under way is cut short (not
  // counted against its unit).
  void ChosenAsked(std::int64_t nowMs, WatchAsk what);
  // The chosen unit answered at `nowMs`: its exchange is over.
  void ChosenAnswered(std::int64_t nowMs);

  // `address` answered the watch request under way at `nowMs`; false when no request to it is
  // under way (the answer is not the watch's).
  bool Answered(std::uint8_t address, std::int64_t nowMs);

  // What to do at `nowMs`: an exchange whose time ran out counts against its unit first.
  WatchStep Next(std::int64_t nowMs);

  // Nothing is asked until Release: a scan or a setting write has the line. The watch exchange
  // under way (if any) is forgotten without counting; returns how long until it would have ended
  // (0 when none), so the caller can let it end first.
  std::int64_t Hold(std::int64_t nowMs);
  // The line is the watch's again: every unit not demoted is due at once.
  void Release(std::int64_t nowMs);
  bool Held() const { return held_; }

  // The request under way, if any.
  const std::optional<WatchRequest>& InFlight() const { return inFlight_; }

  struct UnitLink {
    int Silent = 0;              // requests in a row without an answer
    bool Demoted = false;        // asked only after its back-off
    std::int64_t BackOffMs = 0;  // the back-off in force while demoted
    std::int64_t DueMs = 0;      // asked no earlier than this
    WatchAsk NextAsk = WatchAsk::kStatus;
    bool EverAnswered = false;
  };
  // The state of a watched unit; none for an address not watched.
  std::optional<UnitLink> Link(std::uint8_t address) const;

 private:
  UnitLink* Find(std::uint8_t address);
  void Silence(std::uint8_t address, std::int64_t sentMs);

  std::vector<std::uint8_t> order_;
  std::vector<UnitLink> links_;  // parallel to order_
  int baud_ = 9600;
  std::uint8_t chosen_ = 0;
  bool polling_ = false;
  std::optional<std::int64_t> nextTickMs_;
  std::int64_t chosenBusyUntil_ = 0;  // the chosen unit's exchange ends
  std::int64_t quietUntil_ = 0;       // the silence after the last answer
  std::optional<WatchRequest> inFlight_;
  std::int64_t inFlightSentMs_ = 0;
  bool held_ = false;
};

}  // namespace zornik
