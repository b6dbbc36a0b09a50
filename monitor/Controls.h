// The few window controls the engine drives. The window layer implements them (QTimer,
// QProgressBar, QTreeWidget, queued calls to the user-interface thread); tests implement them with
// fakes.
#pragma once

#include <cstdint>
#include <string>

#include "monitor/Clock.h"
#include "protocol/DeviceState.h"

namespace zornik {

// Timer1, the 500 ms poll timer; each tick calls MonitorEngine::Timer1Timer on the user-interface
// thread.
class PollTimer {
 public:
  virtual ~PollTimer() = default;
  // Starts the timer with a fresh period; enabling an enabled timer changes nothing and does not
  // restart its period.
  virtual void Enable() = 0;
  virtual void Disable() = 0;
};

// The watch's one-shot timer: each time it runs out it calls MonitorEngine::WatchTurn on the
// user-interface thread. Arming it again replaces the time it was armed for.
class WatchTimer {
 public:
  virtual ~WatchTimer() = default;
  virtual void Arm(int delayMs) = 0;
  virtual void Disarm() = 0;
};

// Where the watched units' replies go, on the receiver thread: an implementation is thread-safe
// and never blocks for long. Wake asks for MonitorEngine::WatchTurn on the user-interface thread
// soon (queued, never waited for).
class WatchSink {
 public:
  virtual ~WatchSink() = default;
  virtual void Status(std::uint8_t address, std::uint8_t statusByte) = 0;
  virtual void Registers(std::uint8_t address, const DeviceState& state) = 0;
  virtual void Wake() = 0;
};

// ProgressBar1, range 0 to 247.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  // Advances the position by one; at the maximum it stays at the maximum.
  virtual void Step() = 0;
  virtual void SetPosition(int position) = 0;
};

// TreeView1, the device list under its root entry "Адрес устройства".
class DeviceList {
 public:
  virtual ~DeviceList() = default;
  // Removes every entry under the root; the root stays.
  virtual void RemoveEntries() = 0;
};

// What the receiver thread hands to the user-interface thread. Called on the receiver thread: an
// implementation must not block and must carry the requests out in the order they were made, none
// lost while the user-interface thread is busy (a scan).
class WindowHandOff {
 public:
  virtual ~WindowHandOff() = default;
  // Adds a new last entry under the root of the device list.
  virtual void AddDeviceEntry(std::string text) = 0;
  // Sets the load-state caption (Label23).
  virtual void SetLoadCaption(std::string text) = 0;
};

inline constexpr const char* kDeviceListRoot = "Адрес устройства";
inline constexpr const char* kLoadDisconnected = "Нагрузка отключена";

}  // namespace zornik
