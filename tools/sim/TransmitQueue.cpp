#include "tools/sim/TransmitQueue.h"

namespace zornik::sim {

bool TransmitQueue::Offer(std::span<const LineWrite> writes) {
  std::size_t size = 0;
  for (const LineWrite& w : writes) {
    size += w.bytes.size();
  }
  if (held_ != 0 && held_ + size > kCapacity) {
    return false;
  }
  writes_.insert(writes_.end(), writes.begin(), writes.end());
  held_ += size;
  return true;
}

std::optional<TransmitQueue::Due> TransmitQueue::Next(double nowMs) {
  if (writes_.empty() || writes_.front().atMs > nowMs) {
    return std::nullopt;
  }
  const LineWrite& w = writes_.front();
  Due due;
  due.bytes = std::span<const std::uint8_t>(w.bytes).subspan(sent_);
  if (!traced_) {
    due.trace = w.trace;
    due.traced = w.traced;
    traced_ = true;
  }
  return due;
}

void TransmitQueue::Sent(std::size_t count) {
  if (writes_.empty()) {
    return;
  }
  const std::size_t left = writes_.front().bytes.size() - sent_;
  const std::size_t taken = count < left ? count : left;
  sent_ += taken;
  held_ -= taken;
  if (sent_ == writes_.front().bytes.size()) {
    writes_.pop_front();
    sent_ = 0;
    traced_ = false;
  }
}

std::optional<double> TransmitQueue::NextDue() const {
  if (writes_.empty()) {
    return std::nullopt;
  }
  return writes_.front().atMs;
}

void TransmitQueue::Clear() {
  writes_.clear();
  sent_ = 0;
  traced_ = false;
  held_ = 0;
}

}  // namespace zornik::sim
