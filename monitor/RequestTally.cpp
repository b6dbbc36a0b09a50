#include "monitor/RequestTally.h"

namespace zornik {

namespace {

bool Counted(std::uint8_t address) {
  return address >= RequestTally::kFirstAddress && address <= RequestTally::kLastAddress;
}

}  // namespace

void RequestTally::Sent(std::uint8_t address) noexcept {
  if (Counted(address)) {
    units_[address].Requests.fetch_add(1, std::memory_order_relaxed);
  }
}

void RequestTally::Failed(std::uint8_t address, RequestFailure kind) noexcept {
  if (Counted(address)) {
    units_[address].Failures[static_cast<std::size_t>(kind)].fetch_add(1,
                                                                       std::memory_order_relaxed);
  }
}

std::vector<UnitTally> RequestTally::Units() const {
  std::vector<UnitTally> units;
  for (unsigned a = kFirstAddress; a <= kLastAddress; ++a) {
    UnitTally unit;
    unit.Address = static_cast<std::uint8_t>(a);
    unit.Requests = units_[a].Requests.load(std::memory_order_relaxed);
    bool any = unit.Requests != 0;
    for (std::size_t k = 0; k < kRequestFailureKinds; ++k) {
      unit.Failures[k] = units_[a].Failures[k].load(std::memory_order_relaxed);
      any = any || unit.Failures[k] != 0;
    }
    if (any) {
      units.push_back(unit);
    }
  }
  return units;
}

void RequestTally::Open(std::uint8_t address, Asker asker, WatchAsk what) noexcept {
  const std::uint32_t serial = (underWay_.load() >> kSerialShift) + 1;
  std::uint32_t word = (serial << kSerialShift) | kOpenBit | address;
  if (asker == Asker::kWatch) {
    word |= kWatchBit;
  }
  if (what == WatchAsk::kRegisters) {
    word |= kRegistersBit;
  }
  underWay_.store(word);
}

bool RequestTally::Close(std::uint32_t seen) noexcept {
  return (seen & kOpenBit) != 0 && underWay_.compare_exchange_strong(seen, seen & ~kOpenBit);
}

void RequestTally::TimedOut() noexcept {
  const std::uint32_t seen = underWay_.load();
  if (Close(seen)) {
    Failed(static_cast<std::uint8_t>(seen & 0xFFU), RequestFailure::kTimeout);
  }
}

void RequestTally::Forget() noexcept {
  Close(underWay_.load());
}

void RequestTally::Answered(Asker asker, std::uint8_t address) noexcept {
  const std::uint32_t seen = underWay_.load();
  const bool watch = (seen & kWatchBit) != 0;
  if (watch != (asker == Asker::kWatch)) {
    return;
  }
  if (watch && (seen & 0xFFU) != address) {
    return;
  }
  Close(seen);
}

void RequestTally::Spoiled(RequestFailure kind, std::optional<WatchAsk> onlyFor) noexcept {
  const std::uint32_t seen = underWay_.load();
  const WatchAsk what = (seen & kRegistersBit) != 0 ? WatchAsk::kRegisters : WatchAsk::kStatus;
  if (onlyFor && *onlyFor != what) {
    return;
  }
  if (Close(seen)) {
    Failed(static_cast<std::uint8_t>(seen & 0xFFU), kind);
  }
}

}  // namespace zornik
