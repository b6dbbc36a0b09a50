// The simulated line seen from the slaves' side: it takes each delimited request, lets the
// addressed unit (or every unit, for a broadcast) carry it out, and plans what goes back on the
// line and when, with the faults asked for. Pure: time comes in as milliseconds since the start.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/sim/ModbusSlave.h"
#include "tools/sim/Rng.h"
#include "tools/sim/UpsModel.h"

namespace zornik::sim {

// Faults on demand. Each kind draws from its own seeded stream, once per request addressed to a
// unit, so one kind's pattern does not change when another kind is switched on.
struct FaultOptions {
  double corrupt = 0.0;  // probability of a wrong checksum on a reply
  double drop = 0.0;     // probability that a reply is not sent (the request is carried out)
  double noise = 0.0;    // probability of stray bytes on the line before a reply
  double exceptionRate =
      0.0;             // probability of exception 04 instead (the request is not carried out)
  bool split = false;  // replies go out in 2 or 3 pieces with pauses between them
  int delayMs = 0;     // every reply starts this much later
  std::map<std::uint8_t, int> unitDelayMs{};  // the replies of these units start this much later
  std::set<std::uint8_t> spoilOnce{};         // these units' first reply has a wrong checksum
  std::map<std::uint8_t, int> unitGoneMs{};   // these units answer nothing from this time on
  std::uint64_t seed = 1;

  friend bool operator==(const FaultOptions&, const FaultOptions&) = default;
};

struct BusConfig {
  std::vector<std::uint8_t> units{1};
  Scenario scenario = Scenario::kSteady;
  double speed = 1.0;  // model seconds per real second; 0 freezes the model
  int baud = 9600;
  FaultOptions faults;
};

enum class TraceKind { kNone, kReceived, kSent, kNoise, kLost };

// One write to the line, due at `atMs`. The first piece of a frame carries the whole frame for
// the trace; later pieces carry kNone.
struct LineWrite {
  double atMs = 0.0;
  Bytes bytes;
  TraceKind trace = TraceKind::kNone;
  Bytes traced;
};

class SimBus {
 public:
  static constexpr double kSplitPauseMs = 10.0;  // pause between the pieces of a split reply
  static constexpr std::uint64_t kMaxNoiseBytes = 8;

  explicit SimBus(const BusConfig& config);

  // A delimited request that arrived at `nowMs`. Returns the writes to make, in time order, all
  // at or after `nowMs` and not before anything planned earlier. Inside one answer the times
  // allow for the bytes' time on the line (11 bits each) before a pause or a silence.
  std::vector<LineWrite> OnRequest(std::span<const std::uint8_t> frame, double nowMs);

  // Runs the models up to `nowMs` (OnRequest does this itself).
  void AdvanceTo(double nowMs);

  // The line was closed: whatever was planned is void.
  void ForgetPlanned(double nowMs) { busyUntilMs_ = nowMs; }

  const Units& units() const { return units_; }

 private:
  std::vector<LineWrite> Plan(Bytes reply, bool drop, bool noise, double atMs);

  Units units_;
  double speed_;
  double charMs_;
  double silenceMs_;
  FaultOptions faults_;
  double busyUntilMs_ = 0.0;
  std::set<std::uint8_t> spoiled_;  // the units of spoilOnce whose one spoiled reply has gone
  Rng dropRng_;
  Rng exceptionRng_;
  Rng corruptRng_;
  Rng noiseRng_;
  Rng splitRng_;
};

// A trace line: seconds since the start with milliseconds, the direction, the bytes in hex,
// e.g. "12.345 RX 01 07 41 E2\n". Directions: RX (received), TX (sent), NOISE (stray bytes),
// LOST (planned, but the transmit buffer had no room for it).
std::string TraceLine(double nowMs, TraceKind kind, std::span<const std::uint8_t> bytes);

}  // namespace zornik::sim
