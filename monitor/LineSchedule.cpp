#include "monitor/LineSchedule.h"

#include <algorithm>

namespace zornik {

namespace {

constexpr std::int64_t kBitsPerCharacter = 11;
constexpr std::int64_t kAdapterHoldMs = 16;
constexpr std::int64_t kDeviceMarginMs = 50;
constexpr std::int64_t kPollPeriod = 500;  // Timer1's

// Request and reply lengths in bytes.
constexpr std::int64_t kStatusRequest = 4;
constexpr std::int64_t kStatusReply = 5;
constexpr std::int64_t kRegisterRequest = 8;
constexpr std::int64_t kRegisterReply = 37;

std::int64_t Rate(int baud) {
  return baud > 0 ? baud : 4800;
}

// Whole milliseconds, rounded up, that `tenthsOfCharacters` take on the line.
std::int64_t LineMs(std::int64_t tenthsOfCharacters, int baud) {
  const std::int64_t bitsTimesTen = tenthsOfCharacters * kBitsPerCharacter;
  const std::int64_t divisor = Rate(baud) * 10;
  return (bitsTimesTen * 1000 + divisor - 1) / divisor;
}

}  // namespace

std::int64_t FrameSilenceMs(int baud) {
  return std::max<std::int64_t>(2, LineMs(35, baud));
}

std::int64_t ExchangeLimitMs(int baud, WatchAsk what) {
  const std::int64_t bytes =
      what == WatchAsk::kStatus ? kStatusRequest + kStatusReply : kRegisterRequest + kRegisterReply;
  return LineMs(bytes * 10 + 70, baud) + kAdapterHoldMs + kDeviceMarginMs;
}

void LineSchedule::SetUnits(const std::vector<std::uint8_t>& addresses) {
  std::vector<std::uint8_t> order;
  std::vector<UnitLink> links;
  for (const std::uint8_t a : addresses) {
    if (a == 0 || std::find(order.begin(), order.end(), a) != order.end()) {
      continue;
    }
    order.push_back(a);
    const UnitLink* old = Find(a);
    links.push_back(old != nullptr ? *old : UnitLink{});
  }
  order_ = std::move(order);
  links_ = std::move(links);
  if (inFlight_ && Find(inFlight_->Address) == nullptr) {
    inFlight_.reset();
  }
}

LineSchedule::UnitLink* LineSchedule::Find(std::uint8_t address) {
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (order_[i] == address) {
      return &links_[i];
    }
  }
  return nullptr;
}

std::optional<LineSchedule::UnitLink> LineSchedule::Link(std::uint8_t address) const {
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (order_[i] == address) {
      return links_[i];
    }
  }
  return std::nullopt;
}

void LineSchedule::SetChosen(std::uint8_t address, bool polling) {
  chosen_ = address;
  polling_ = polling && address != 0;
  if (!polling_) {
    nextTickMs_.reset();
  }
  if (inFlight_ && inFlight_->Address == chosen_) {
    inFlight_.reset();
  }
}

void LineSchedule::ChosenAsked(std::int64_t nowMs, WatchAsk what) {
  inFlight_.reset();
  nextTickMs_ = nowMs + kPollPeriod;
  chosenBusyUntil_ = nowMs + ExchangeLimitMs(baud_, what);
}

void LineSchedule::ChosenAnswered(std::int64_t nowMs) {
  chosenBusyUntil_ = std::min(chosenBusyUntil_, nowMs + FrameSilenceMs(baud_));
}

bool LineSchedule::Answered(std::uint8_t address, std::int64_t nowMs) {
  if (!inFlight_ || inFlight_->Address != address) {
    return false;
  }
  inFlight_.reset();
  quietUntil_ = nowMs + FrameSilenceMs(baud_);
  if (UnitLink* link = Find(address)) {
    link->Silent = 0;
    link->Demoted = false;
    link->BackOffMs = 0;
    link->EverAnswered = true;
  }
  return true;
}

// A request to `address` sent at `sentMs` ran out of time unanswered.
void LineSchedule::Silence(std::uint8_t address, std::int64_t sentMs) {
  UnitLink* link = Find(address);
  if (link == nullptr) {
    return;
  }
  ++link->Silent;
  if (link->Silent >= kSilentToDemote) {
    link->BackOffMs =
        link->Demoted ? std::min(link->BackOffMs * 2, kLongestBackOffMs) : kFirstBackOffMs;
    link->Demoted = true;
    link->DueMs = sentMs + link->BackOffMs;
  }
}

WatchStep LineSchedule::Next(std::int64_t nowMs) {
  WatchStep step;
  if (held_) {
    return step;
  }
  if (inFlight_) {
    if (nowMs < inFlight_->DeadlineMs) {
      step.WakeMs = inFlight_->DeadlineMs;
      return step;
    }
    const std::uint8_t silent = inFlight_->Address;
    inFlight_.reset();
    Silence(silent, inFlightSentMs_);
  }
  // The chosen unit's exchange and the silence after the last answer come first.
  std::int64_t start = std::max(nowMs, quietUntil_);
  if (polling_) {
    start = std::max(start, chosenBusyUntil_);
  }
  // Among the units due by `start`, the one due longest; else the first to come due.
  std::size_t pick = order_.size();
  std::optional<std::int64_t> firstDue;
  for (std::size_t i = 0; i < order_.size(); ++i) {
    if (polling_ && order_[i] == chosen_) {
      continue;
    }
    const std::int64_t due = links_[i].DueMs;
    if (due <= start) {
      if (pick == order_.size() || due < links_[pick].DueMs) {
        pick = i;
      }
    } else if (!firstDue || due < *firstDue) {
      firstDue = due;
    }
  }
  if (pick == order_.size()) {
    if (firstDue) {
      step.WakeMs = std::max(*firstDue, start);
    }
    return step;
  }
  if (start > nowMs) {
    step.WakeMs = start;
    return step;
  }
  UnitLink& link = links_[pick];
  const std::int64_t limit = ExchangeLimitMs(baud_, link.NextAsk);
  if (polling_ && nextTickMs_ && nowMs + limit > *nextTickMs_ - kTickGuardMs) {
    return step;  // the next tick comes first; it looks again after its own exchange
  }
  WatchRequest request{order_[pick], link.NextAsk, nowMs + limit};
  link.NextAsk = link.NextAsk == WatchAsk::kStatus ? WatchAsk::kRegisters : WatchAsk::kStatus;
  link.DueMs = nowMs + kWatchPeriodMs;
  inFlight_ = request;
  inFlightSentMs_ = nowMs;
  step.Send = request;
  step.WakeMs = request.DeadlineMs;
  return step;
}

std::int64_t LineSchedule::Hold(std::int64_t nowMs) {
  held_ = true;
  std::int64_t left = 0;
  if (inFlight_) {
    left = std::max<std::int64_t>(0, inFlight_->DeadlineMs - nowMs);
    inFlight_.reset();
  }
  return left;
}

void LineSchedule::Release(std::int64_t nowMs) {
  held_ = false;
  quietUntil_ = nowMs;
  for (UnitLink& link : links_) {
    if (!link.Demoted) {
      link.DueMs = std::min(link.DueMs, nowMs);
    }
  }
}

}  // namespace zornik
