#include "ui/ServingClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace zornik::ui {

using SteadyClock = std::chrono::steady_clock;

// Ends the waits of a pause on time. While a pause waits for events, timers are excluded, so
// nothing on the user-interface thread itself would end the wait when the pause is over: this
// thread wakes the thread's event dispatcher at the pause's end instead. It sleeps on a
// condition variable between pauses (no wake-ups while the program is idle).
class ServingClock::Waker {
 public:
  struct Alarm {
    QAbstractEventDispatcher* dispatcher = nullptr;  // nullptr: no wake-up wanted
    SteadyClock::time_point at;
  };

  Waker() : thread_([this] { Run(); }) {}
  ~Waker() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
    }
    changed_.notify_one();
    thread_.join();
  }
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // Replaces the wake-up asked for so far with `alarm`, and returns the one it replaced (so that
  // a pause inside a pause can give the outer one its wake-up back).
  Alarm Set(Alarm alarm) {
    Alarm previous;
    {
      const std::lock_guard lock(mutex_);
      previous = alarm_;
      alarm_ = alarm;
    }
    changed_.notify_one();
    return previous;
  }

 private:
  void Run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
      if (alarm_.dispatcher == nullptr) {
        changed_.wait(lock);
      } else if (SteadyClock::now() < alarm_.at) {
        changed_.wait_until(lock, alarm_.at);
      } else {
        alarm_.dispatcher->wakeUp();  // safe from any thread
        alarm_.dispatcher = nullptr;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Alarm alarm_;
  bool quit_ = false;
  std::thread thread_;  // last: it starts once the members above exist
};

ServingClock::ServingClock() : waker_(std::make_unique<Waker>()) {}

ServingClock::~ServingClock() = default;

void ServingClock::Pause(int milliseconds) {
  const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
  const QCoreApplication* app = QCoreApplication::instance();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (app == nullptr || dispatcher == nullptr || QThread::currentThread() != app->thread()) {
    std::this_thread::sleep_until(end);
    return;
  }
  // Paint, expose and the other window-system messages, and posted events; not the operator's
  // input, timers or socket notifiers (X11ExcludeTimers holds every platform's timers).
  constexpr QEventLoop::ProcessEventsFlags kServed =
      QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
      QEventLoop::X11ExcludeTimers | QEventLoop::WaitForMoreEvents;
  const Waker::Alarm outer = waker_->Set({dispatcher, end});
  while (SteadyClock::now() < end) {
    QCoreApplication::processEvents(kServed);
  }
  waker_->Set(outer);
  // The input held during the pause is taken up by the first round of the message loop after
  // the handler has returned; without a wake-up that round would wait for the next event of the
  // window system (the operator's click would act only when the mouse moves again).
  dispatcher->wakeUp();
}

std::int64_t ServingClock::NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace zornik::ui
