// The engine's pauses on the user-interface thread (30 ms between scan requests, 100 ms before a
// rescan, 200 ms around a setting write). While a pause lasts, the thread goes on serving the
// window system: paint and expose events, window-manager pings (_NET_WM_PING) and the other
// messages of the window system, and the events posted to it (the receiver's hand-over queue).
// It does not serve the operator's input (keys, mouse buttons and moves, the close box), timers
// (the poll, the display refresh, a widget's own timers, such as an arrow's repeat) or socket
// notifiers: those wait, in their order, until the handler that paused has returned to the
// message loop (on Windows a timer the system itself repeats, WM_TIMER, runs at its next interval
// instead). So nothing the operator does and no timer can put a frame on the wire in the middle of
// a scan or a write, and the window never looks hung to the desktop.
//
// Called on any other thread, or while no application exists, a pause simply blocks.
#pragma once

#include <cstdint>
#include <memory>

#include "monitor/Controls.h"

namespace zornik::app {

class ServingClock : public Clock {
 public:
  ServingClock();
  ~ServingClock() override;
  ServingClock(const ServingClock&) = delete;
  ServingClock& operator=(const ServingClock&) = delete;

  // Returns once `milliseconds` have passed (a little later when an event that is served runs
  // past the end), never earlier.
  void Pause(int milliseconds) override;
  // The steady clock, in milliseconds.
  std::int64_t NowMs() override;

 private:
  class Waker;
  class TimerHold;
  std::unique_ptr<Waker> waker_;
  std::unique_ptr<TimerHold> timerHold_;
};

}  // namespace zornik::app
