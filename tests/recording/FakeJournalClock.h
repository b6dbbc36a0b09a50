// The recorders' clock in tests: steady time set by the test, UTC a fixed moment later (and
// stepped when the test sets the system clock), the local offset fixed (three hours east, as in
// Moscow).
#pragma once

#include <cstdint>

#include "recording/JournalClock.h"

namespace zornik::test {

class FakeJournalClock : public JournalClock {
 public:
  std::int64_t now = 0;
  std::int64_t utcStep = 0;  // the system clock set forward (or back) by this much
  std::int64_t SteadyMs() override { return now; }
  std::int64_t UtcMs() override { return 1'800'000'000'000 + now + utcStep; }
  int OffsetMinutes(std::int64_t) override { return 180; }
};

}  // namespace zornik::test
