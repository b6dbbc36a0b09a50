// A stand-in for the main window in real time: the calling thread plays the user-interface thread.
// RunUntil() handles the 500 ms ticks of Timer1 (phase kept; ticks missed while a handler ran are
// not made up) and carries out the receiver's queued hand-offs in their order, until a condition
// holds or a deadline passes.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/Controls.h"

namespace zornik::test {

class RealClock : public Clock {
 public:
  void Pause(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  std::int64_t NowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

class TestWindow : public PollTimer, public ProgressBar, public DeviceList, public WindowHandOff {
 public:
  using SteadyClock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kPeriod{500};

  // What a tick runs (the engine's Timer1Timer).
  void SetTick(std::function<void()> tick) { tick_ = std::move(tick); }

  // Timer1: user-interface thread only.
  void Enable() override {
    if (!enabled_) {
      enabled_ = true;
      nextTick_ = SteadyClock::now() + kPeriod;
    }
  }
  void Disable() override { enabled_ = false; }
  bool Enabled() const { return enabled_; }

  // ProgressBar1 and TreeView1: user-interface thread only.
  void Step() override { position = std::min(position + 1, 247); }
  void SetPosition(int p) override { position = p; }
  void RemoveEntries() override { entries.clear(); }

  // From the receiver thread: queued, never blocks for long, keeps order.
  void AddDeviceEntry(std::string text) override {
    Post([this, text = std::move(text)] { entries.push_back(text); });
  }
  void SetLoadCaption(std::string text) override {
    Post([this, text = std::move(text)] { captions.push_back(text); });
  }

  // Runs the user-interface thread's work until `done()` holds (true) or `limit` has passed
  // (false). `done` is checked after every event and at least every 5 ms.
  bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = SteadyClock::now() + limit;
    for (;;) {
      RunQueued();
      if (done()) {
        return true;
      }
      auto now = SteadyClock::now();
      if (now >= deadline) {
        return false;
      }
      if (enabled_ && now >= nextTick_) {
        nextTick_ += kPeriod;
        if (nextTick_ <= now) {
          nextTick_ = now + kPeriod;
        }
        ticks.push_back(now);
        if (tick_) {
          tick_();
        }
        continue;
      }
      auto wake = std::min(deadline, now + std::chrono::milliseconds(5));
      if (enabled_) {
        wake = std::min(wake, nextTick_);
      }
      std::unique_lock lock(mutex_);
      queueChanged_.wait_until(lock, wake, [this] { return !queue_.empty(); });
    }
  }

  // Runs for the whole of `span`.
  void RunFor(std::chrono::milliseconds span) {
    RunUntil([] { return false; }, span);
  }

  // User-interface thread state.
  int position = 0;
  std::vector<std::string> entries;
  std::vector<std::string> captions;
  std::vector<SteadyClock::time_point> ticks;

 private:
  void Post(std::function<void()> work) {
    {
      const std::lock_guard lock(mutex_);
      queue_.push_back(std::move(work));
    }
    queueChanged_.notify_one();
  }

  void RunQueued() {
    std::deque<std::function<void()>> work;
    {
      const std::lock_guard lock(mutex_);
      work.swap(queue_);
    }
    for (auto& w : work) {
      w();
    }
  }

  std::function<void()> tick_;
  bool enabled_ = false;
  SteadyClock::time_point nextTick_{};
  std::mutex mutex_;
  std::condition_variable queueChanged_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace zornik::test
