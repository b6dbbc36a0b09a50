// The process-wide device state behind its one lock, shared by the receiver thread, the engine
// and the display.
#pragma once

#include <mutex>

#include "protocol/DeviceState.h"

namespace zornik {

// The process-wide device state behind its one lock. The receiver replaces it whole, the display
// copies it whole, a setting write or a temperature button changes one field under the lock.
// No other lock is taken while this one is held.
class SharedDeviceState {
 public:
  void Replace(const DeviceState& state) {
    const std::lock_guard lock(mutex_);
    state_ = state;
  }

  DeviceState Copy() const {
    const std::lock_guard lock(mutex_);
    return state_;
  }

  // Runs `change(DeviceState&)` under the lock and returns what it returns.
  template <typename F>
  auto Change(F&& change) {
    const std::lock_guard lock(mutex_);
    return change(state_);
  }

 private:
  mutable std::mutex mutex_;
  DeviceState state_{};
};

}  // namespace zornik
