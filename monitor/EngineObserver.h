// What the engine accepts, told to whoever keeps a record of it (the event recorder). The engine
// calls the choice, scan, line and write members on the user-interface thread; ReceiverOutcomes
// calls the reply members and LineLost on the receiver thread, so an implementation that is not
// thread-safe is handed them on its own thread by the program's assembly. None may block.
#pragma once

#include <cstdint>
#include <string>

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

class EngineObserver {
 public:
  virtual ~EngineObserver() = default;
  // A register reply from the chosen device was accepted and decoded.
  virtual void RegisterAccepted(const DeviceState& state) = 0;
  // A status reply (function 07) from the chosen device was accepted outside a scan.
  virtual void StatusAccepted(std::uint8_t statusByte) = 0;
  // A device was chosen in the list: its address, the port index (0 is COM1) and the baud rate.
  virtual void DeviceChosen(std::uint8_t address, int portIndex, int baudRate) = 0;
  // A bus scan begins: the poll stops and waits for a new choice.
  virtual void ScanStarted() = 0;
  // The port's line was lost (adapter removed).
  virtual void LineLost() = 0;
  // A setting write: the value before and the value written, as the window shows them, and
  // whether the port took the frame (false: refused, nothing went out).
  virtual void SettingWritten(SettingKind kind, double before, double after, bool sent) = 0;
};

}  // namespace zornik
