// The recording's time: a steady time for its rules and the wall time for its records.
#pragma once

#include <cstdint>

namespace zornik {

class JournalClock {
 public:
  virtual ~JournalClock() = default;
  // A steady time in milliseconds from an arbitrary start; never goes back.
  virtual std::int64_t SteadyMs() = 0;
  // Now, in milliseconds since 1970-01-01T00:00:00Z.
  virtual std::int64_t UtcMs() = 0;
  // The local time's offset from UTC, in minutes, at `utcMs`.
  virtual int OffsetMinutes(std::int64_t utcMs) = 0;
};

}  // namespace zornik
