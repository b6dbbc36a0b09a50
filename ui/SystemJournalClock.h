// The system's clocks as the journal and the history read them (defined in JournalKeeper.cpp).
#pragma once

#include <cstdint>

#include "monitor/EventRecorder.h"

namespace zornik::ui {

// The system's clocks: steady time, UTC, and the local offset the system gives for a moment.
// While a moment is held, SteadyMs and UtcMs give that moment (a queued reply's).
class SystemJournalClock : public JournalClock {
 public:
  static std::int64_t SteadyNow();
  static std::int64_t UtcNow();
  std::int64_t SteadyMs() override { return held_ ? heldSteady_ : SteadyNow(); }
  std::int64_t UtcMs() override { return held_ ? heldUtc_ : UtcNow(); }
  int OffsetMinutes(std::int64_t utcMs) override;
  void Hold(std::int64_t steadyMs, std::int64_t utcMs) {
    held_ = true;
    heldSteady_ = steadyMs;
    heldUtc_ = utcMs;
  }
  void Release() { held_ = false; }

 private:
  bool held_ = false;
  std::int64_t heldSteady_ = 0;
  std::int64_t heldUtc_ = 0;
};

}  // namespace zornik::ui
