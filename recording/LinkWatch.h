// The link rule, the one place that decides whether the chosen device answers: a device chosen
// is watched from that moment; no accepted answer (register or status reply) for kTimeoutMs, or
// the line lost, is a lost link; the next answer brings it back. A setting write that went out
// starts the wait anew (the poll holds back while it goes out); a scan stops the watch until the
// next choice. It reads the news in order and answers with the link's own news (kLinkLost,
// kLinkBack), which every reader hears in the stream: the journal, the history's breaks, the
// alerts, and whatever comes later agree on one rule at one moment.
#pragma once

#include <cstdint>
#include <optional>

#include "monitor/News.h"

namespace zornik {

class LinkWatch {
 public:
  // No accepted answer for this long while a device is chosen: the link is lost.
  static constexpr std::int64_t kTimeoutMs = 2000;

  enum class State : std::uint8_t { kNoDevice, kUp, kLost };

  // Time has passed up to `steadyMs` (`utcMs` on the system clock) with no news: the link's loss
  // when the chosen device has been silent for the timeout by then, stamped with that moment.
  std::optional<News> Until(std::int64_t steadyMs, std::int64_t utcMs);
  // An item of news, in order, after Until(its time): the link's news it brings (kLinkBack before
  // an answer after a loss, kLinkLost for a lost line), stamped as the item.
  std::optional<News> Heard(const News& news);

  State Link() const { return state_; }
  // The chosen device answers: chosen, and not lost since.
  bool Up() const { return state_ == State::kUp; }
  // The steady time of its last accepted answer (or of the choice, or of a write that went out).
  std::int64_t LastAnswerMs() const { return lastAnswerMs_; }

 private:
  State state_ = State::kNoDevice;
  std::int64_t lastAnswerMs_ = 0;
};

}  // namespace zornik
