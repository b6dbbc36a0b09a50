// The recorders' clock in tests: steady time set by the test, UTC a fixed moment later, the local
// offset fixed (three hours east, as in Moscow).
#pragma once

#include <cstdint>

#include "monitor/EventRecorder.h"

namespace zornik::test {

class FakeJournalClock : public JournalClock {
 public:
  std::int64_t now = 0;
  std::int64_t SteadyMs() override { return now; }
  std::int64_t UtcMs() override { return 1'800'000'000'000 + now; }
  int OffsetMinutes(std::int64_t) override { return 180; }
};

}  // namespace zornik::test
