// The engine's clock: how it lets time pass and tells how much has passed.
#pragma once

#include <cstdint>

namespace zornik {

// The engine's only way to let time pass (30 ms between scan requests, 100 ms before a rescan,
// 200 ms around a setting write) and to tell how much has passed.
class Clock {
 public:
  virtual ~Clock() = default;
  // Blocks the calling thread for that long.
  virtual void Pause(int milliseconds) = 0;
  // A steady time in milliseconds from an arbitrary start; never goes back.
  virtual std::int64_t NowMs() = 0;
};

}  // namespace zornik
