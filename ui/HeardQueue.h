// What the receiver thread tells the journal and the history (accepted replies, a lost line),
// kept with the moment it came until the user-interface thread hands it on at its own pace (the
// window's existing timers): neither wakes that thread, and each recorder still sees every reply
// at the time it came, in order.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "protocol/DeviceState.h"
#include "ui/SystemJournalClock.h"

namespace zornik::ui {

class HeardQueue {
 public:
  enum class Kind : std::uint8_t { kRegisters, kStatus, kLineLost };

  // Any thread: keeps the news with this moment.
  void Add(Kind what, const DeviceState& state = {}, std::uint8_t statusByte = 0) {
    const Heard heard{what, state, statusByte, SystemJournalClock::SteadyNow(),
                      SystemJournalClock::UtcNow()};
    const std::lock_guard lock(mutex_);
    queue_.push_back(heard);
  }

  // The user-interface thread: tells `recorder` everything kept, in order, with `clock` held at
  // each one's moment while it is told.
  template <typename Recorder>
  void Drain(Recorder& recorder, SystemJournalClock& clock) {
    {
      const std::lock_guard lock(mutex_);
      draining_.swap(queue_);
    }
    for (const Heard& heard : draining_) {
      clock.Hold(heard.SteadyMs, heard.UtcMs);
      switch (heard.What) {
        case Kind::kRegisters:
          recorder.RegisterAccepted(heard.State);
          break;
        case Kind::kStatus:
          recorder.StatusAccepted(heard.StatusByte);
          break;
        case Kind::kLineLost:
          recorder.LineLost();
          break;
      }
      clock.Release();
    }
    draining_.clear();
  }

 private:
  struct Heard {
    Kind What;
    DeviceState State;
    std::uint8_t StatusByte;
    std::int64_t SteadyMs;
    std::int64_t UtcMs;
  };

  std::mutex mutex_;
  std::vector<Heard> queue_;  // under mutex_
  std::vector<Heard> draining_;
};

}  // namespace zornik::ui
