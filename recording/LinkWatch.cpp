#include "recording/LinkWatch.h"

#include <algorithm>

namespace zornik {

std::optional<News> LinkWatch::Until(std::int64_t steadyMs, std::int64_t utcMs) {
  if (state_ != State::kUp || steadyMs - lastAnswerMs_ < kTimeoutMs) {
    return std::nullopt;
  }
  state_ = State::kLost;
  News lost = News::Of(NewsKind::kLinkLost);
  lost.SteadyMs = steadyMs;
  lost.UtcMs = utcMs;
  lost.SilentMs = steadyMs - lastAnswerMs_;
  return lost;
}

std::optional<News> LinkWatch::Heard(const News& news) {
  const auto linkNews = [&news](NewsKind what, std::int64_t silentMs) {
    News n = news;
    n.What = what;
    n.State = {};
    n.SilentMs = silentMs;
    n.ByLine = what == NewsKind::kLinkLost;
    return n;
  };
  switch (news.What) {
    case NewsKind::kDeviceChosen:
      state_ = State::kUp;
      lastAnswerMs_ = news.SteadyMs;
      return std::nullopt;
    case NewsKind::kScanStarted:
      state_ = State::kNoDevice;  // the poll waits for a new choice: silence is no lost link
      return std::nullopt;
    case NewsKind::kLineLost:
      if (state_ != State::kUp) {
        return std::nullopt;
      }
      state_ = State::kLost;
      return linkNews(NewsKind::kLinkLost, news.SteadyMs - lastAnswerMs_);
    case NewsKind::kSettingWritten:
      if (news.Sent && state_ == State::kUp) {
        lastAnswerMs_ = std::max(lastAnswerMs_, news.SteadyMs);
      }
      return std::nullopt;
    case NewsKind::kRegisters:
    case NewsKind::kStatus: {
      if (state_ == State::kNoDevice) {
        return std::nullopt;
      }
      const std::int64_t silent = news.SteadyMs - lastAnswerMs_;
      lastAnswerMs_ = news.SteadyMs;
      if (state_ == State::kLost) {
        state_ = State::kUp;
        return linkNews(NewsKind::kLinkBack, silent);
      }
      return std::nullopt;
    }
    case NewsKind::kLinkLost:
    case NewsKind::kLinkBack:
      break;
  }
  return std::nullopt;
}

}  // namespace zornik
