#include "recording/NewsLine.h"

namespace zornik {

void NewsLine::Tell(News news) {
  const std::lock_guard lock(mutex_);
  // Stamped under the lock: the queue's order is the order of the moments.
  news.SteadyMs = clock_.SteadyMs();
  news.UtcMs = clock_.UtcMs();
  if (news.What == NewsKind::kDeviceChosen) {
    port_ = news.Port;
    address_ = news.Address;
  } else {
    news.Port = port_;
    news.Address = address_;
  }
  queue_.push_back(news);
}

void NewsLine::Hand(const News& news) {
  for (NewsReader* reader : readers_) {
    reader->Heard(news);
  }
}

void NewsLine::Drain() {
  {
    const std::lock_guard lock(mutex_);
    draining_.swap(queue_);
  }
  for (const News& news : draining_) {
    // The link lost before this item is the device's handed before it (the item may choose
    // another).
    if (auto lost = link_.Until(news.SteadyMs, news.UtcMs)) {
      lost->Port = handedPort_;
      lost->Address = handedAddress_;
      Hand(*lost);
    }
    if (const auto turned = link_.Heard(news)) {
      Hand(*turned);
    }
    Hand(news);
    handedPort_ = news.Port;
    handedAddress_ = news.Address;
  }
  draining_.clear();
  const std::int64_t steady = clock_.SteadyMs();
  const std::int64_t utc = clock_.UtcMs();
  if (auto lost = link_.Until(steady, utc)) {
    lost->Port = handedPort_;
    lost->Address = handedAddress_;
    Hand(*lost);
  }
  for (NewsReader* reader : readers_) {
    reader->Tick(steady, utc);
  }
}

}  // namespace zornik
