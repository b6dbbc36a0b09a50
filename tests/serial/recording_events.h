// What the receiver's line tests share on every system: a recorder of the receiver's reports and a
// guard that turns a hang into a clear failure.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "protocol/DeviceState.h"
#include "serial/ReceiverEvents.h"

namespace zornik::test {

struct ScanAnswerEvent {
  std::uint8_t address;
  bool operator==(const ScanAnswerEvent&) const = default;
};
struct StatusEvent {
  std::uint8_t statusByte;
  bool operator==(const StatusEvent&) const = default;
};
struct RegistersEvent {
  DeviceState state;
  bool operator==(const RegistersEvent&) const = default;
};
struct LineLostEvent {
  bool operator==(const LineLostEvent&) const = default;
};
using Event = std::variant<ScanAnswerEvent, StatusEvent, RegistersEvent, LineLostEvent>;

inline std::string Describe(const Event& e) {
  if (const auto* a = std::get_if<ScanAnswerEvent>(&e)) {
    return "scan answer from " + std::to_string(a->address);
  }
  if (const auto* s = std::get_if<StatusEvent>(&e)) {
    return "status reply " + std::to_string(s->statusByte);
  }
  if (std::holds_alternative<LineLostEvent>(e)) {
    return "line lost";
  }
  return "register reply";
}

inline std::string Describe(const std::vector<Event>& events) {
  std::string text = "[";
  for (const Event& e : events) {
    text += (text.size() > 1 ? ", " : "") + Describe(e);
  }
  return text + "]";
}

// Records the reports in order. The receiver calls Scanning() on its own thread at each pass that
// read bytes; until NoteReceiverThread() has kept what a test needs of that thread (for its CPU
// time), each call runs it there, under the recorder's lock.
class ReportRecorder : public ReceiverEvents {
 public:
  std::atomic<bool> scanning{false};

  bool Scanning() const override {
    {
      const std::lock_guard lock(mutex_);
      if (!threadNoted_) {
        threadNoted_ = NoteReceiverThread();
      }
    }
    return scanning.load();
  }
  void ScanAnswer(std::uint8_t address) override { Add(ScanAnswerEvent{address}); }
  void StatusReply(std::uint8_t statusByte) override { Add(StatusEvent{statusByte}); }
  void RegisterReply(const DeviceState& state) override { Add(RegistersEvent{state}); }
  void LineLost() override { Add(LineLostEvent{}); }

  // Waits until `count` reports have come (at most `patience`) and returns those there are.
  std::vector<Event> WaitFor(std::size_t count,
                             std::chrono::milliseconds patience = std::chrono::seconds(5)) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<Event> Events() const {
    const std::lock_guard lock(mutex_);
    return events_;
  }

 protected:
  // Runs on the receiver thread with the lock held; true once the thread has been noted.
  virtual bool NoteReceiverThread() const { return true; }

  mutable std::mutex mutex_;

 private:
  void Add(Event event) {
    {
      const std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    changed_.notify_all();
  }

  std::condition_variable changed_;
  std::vector<Event> events_;
  mutable bool threadNoted_ = false;
};

// Runs `action` on a helper thread and ends the whole program if it has not returned in time, so a
// hang shows as a clear failure instead of a stuck test.
inline void ReturnsWithin(std::chrono::milliseconds limit, const std::function<void()>& action,
                          const char* what) {
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::thread runner([&] {
    action();
    const std::lock_guard lock(mutex);
    finished = true;
    done.notify_all();
  });
  std::unique_lock lock(mutex);
  if (!done.wait_for(lock, limit, [&] { return finished; })) {
    std::fprintf(stderr, "%s did not return within %lld ms\n", what,
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::_Exit(3);
  }
  lock.unlock();
  runner.join();
}

}  // namespace zornik::test
