// The engine's news: one value for everything the engine and the receiver's outcomes decide (a
// reply accepted, a device chosen, a scan, a lost line, a setting write), told to one NewsSink the
// moment it happens. The sink stamps it with that moment's steady and UTC time and the chosen
// device, so each item carries its own time wherever and whenever it is read.
#pragma once

#include <cstdint>

#include "protocol/DeviceState.h"

namespace zornik {

// The five settings a write changes.
enum class SettingKind : std::uint8_t {
  kCapacity,      // register 9, Ah
  kPolicy,        // register 10: 0 disconnect at discharge, 1 always connected
  kBacklight,     // register 11: 0 automatic, 1 always on
  kBuzzer,        // register 12: 0 off, 1 on
  kLowThreshold,  // registers 13-14, V
};

enum class NewsKind : std::uint8_t {
  kRegisters,       // a register reply of the chosen device was accepted: State
  kStatus,          // a status reply of the chosen device was accepted outside a scan: StatusByte
  kDeviceChosen,    // a device was chosen in the list: Port, Address, BaudRate
  kScanStarted,     // a bus scan begins: the poll stops and waits for a new choice
  kLineLost,        // the port's line was lost (adapter removed)
  kSettingWritten,  // a setting write: Setting, Before, After, Sent
  // Decided from the news by the link watch, never told by the engine:
  kLinkLost,  // no accepted answer for the link's timeout, or the line lost: SilentMs, ByLine
  kLinkBack,  // an answer after a loss: SilentMs (since the last answer before it)
};

struct News {
  NewsKind What = NewsKind::kRegisters;
  std::int64_t SteadyMs = 0;  // when it happened: the steady clock, never going back
  std::int64_t UtcMs = 0;     // and the system clock, for the records
  int Port = 0;               // the port index of the device it is about (0 is COM1)
  std::uint8_t Address = 0;   // its address; 0 before a device is chosen
  DeviceState State{};        // kRegisters
  std::uint8_t StatusByte = 0;
  int BaudRate = 0;      // kDeviceChosen
  bool Watched = false;  // kDeviceChosen: the watch of a unit begins (not the poll's choice)
  SettingKind Setting = SettingKind::kCapacity;
  double Before = 0.0;
  double After = 0.0;
  bool Sent = false;          // the port took the write's frame
  std::int64_t SilentMs = 0;  // kLinkLost, kLinkBack
  bool ByLine = false;        // kLinkLost: the line was lost, not just silent

  static News Registers(const DeviceState& state) {
    News n;
    n.What = NewsKind::kRegisters;
    n.State = state;
    return n;
  }
  static News Status(std::uint8_t statusByte) {
    News n;
    n.What = NewsKind::kStatus;
    n.StatusByte = statusByte;
    return n;
  }
  static News Chosen(std::uint8_t address, int port, int baudRate) {
    News n;
    n.What = NewsKind::kDeviceChosen;
    n.Address = address;
    n.Port = port;
    n.BaudRate = baudRate;
    return n;
  }
  static News Of(NewsKind what) {
    News n;
    n.What = what;
    return n;
  }
  static News Written(SettingKind kind, double before, double after, bool sent) {
    News n;
    n.What = NewsKind::kSettingWritten;
    n.Setting = kind;
    n.Before = before;
    n.After = after;
    n.Sent = sent;
    return n;
  }
};

// Where the engine and the receiver's outcomes tell their news. Called on the user-interface
// thread (the engine) and on the receiver thread (the outcomes): an implementation is thread-safe
// and never blocks for long.
class NewsSink {
 public:
  virtual ~NewsSink() = default;
  virtual void Tell(News news) = 0;
};

}  // namespace zornik
