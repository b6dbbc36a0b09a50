#include "app/ServingClock.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimerEvent>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zornik::app {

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

// Keeps timers from running while a pause lasts, on every platform. Where Qt's timers are
// events at all, they reach the thread as one of two kinds, and both are held here:
// - a timer event posted to the thread's event dispatcher, which then sends the timer's own
//   event to its object: Windows' precise timers and timers under 20 ms (a multimedia timer
//   posts it from its own thread) and its zero-interval timers. These are the poll's and the
//   display refresh's (precise) timers. Each is taken out of the queue and posted back to the
//   dispatcher when the pause ends, so it runs once the handler has returned (a later pause of the
//   same handler holds it again). Once posted back it goes with its timer when the handler stops
//   that timer (Qt removes a stopped timer's events from the queue): no tick after a stop.
// - a timer event sent straight to the timer's object: Windows' other timers (WM_TIMER). It is
//   dropped; the system timer goes on and the timer runs at its next interval.
// The GLib and Unix dispatchers (Linux, X11 and offscreen) keep their timers out of the pause
// themselves (X11ExcludeTimers): none of these events reaches the filter there.
class ServingClock::TimerHold : public QObject {
 public:
  // Holds from the first of nested pauses until the last has ended.
  void Begin() {
    if (depth_++ == 0) {
      dispatcher_ = QAbstractEventDispatcher::instance();
      QCoreApplication::instance()->installEventFilter(this);
    }
  }
  // Posts the held events back; the filter stays while an outer pause lasts.
  void End() {
    for (const auto& [type, id] : held_) {
      QCoreApplication::postEvent(dispatcher_, new Replayed(type, id));
    }
    held_.clear();
    if (--depth_ == 0) {
      QCoreApplication::instance()->removeEventFilter(this);
    }
  }

 protected:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::Timer && type != QEvent::ZeroTimerEvent) {
      return false;
    }
    if (receiver == dispatcher_) {
      const std::pair<QEvent::Type, int> tick{type, static_cast<QTimerEvent*>(event)->timerId()};
      if (std::find(held_.begin(), held_.end(), tick) == held_.end()) {
        held_.push_back(tick);
      }
    }
    return true;
  }

 private:
  // A timer event of either kind the dispatcher takes (a zero-interval timer's is a timer event
  // of its own type).
  class Replayed : public QTimerEvent {
   public:
    Replayed(QEvent::Type type, int id) : QTimerEvent(id) { t = type; }
  };

  int depth_ = 0;
  QAbstractEventDispatcher* dispatcher_ = nullptr;
  std::vector<std::pair<QEvent::Type, int>> held_;
};

ServingClock::ServingClock()
    : waker_(std::make_unique<Waker>()), timerHold_(std::make_unique<TimerHold>()) {}

ServingClock::~ServingClock() = default;

void ServingClock::Pause(int milliseconds) {
  const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(milliseconds);
  const QCoreApplication* app = QCoreApplication::instance();
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  if (app == nullptr || dispatcher == nullptr || QThread::currentThread() != app->thread()) {
    // A sleep may end a little early where the system's timer is coarse (seen under Wine): the
    // pause lasts its whole time all the same.
    while (SteadyClock::now() < end) {
      std::this_thread::sleep_until(end);
    }
    return;
  }
  // Paint, expose and the other window-system messages, and posted events; not the operator's
  // input, timers (see TimerHold) or socket notifiers.
  constexpr QEventLoop::ProcessEventsFlags kServed =
      QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
      QEventLoop::X11ExcludeTimers | QEventLoop::WaitForMoreEvents;
  const Waker::Alarm outer = waker_->Set({dispatcher, end});
  timerHold_->Begin();
  while (SteadyClock::now() < end) {
    QCoreApplication::processEvents(kServed);
  }
  timerHold_->End();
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

}  // namespace zornik::app
