// The line's schedule on a simulated line: the chosen unit's ticks every 500 ms, the watched
// units answering after their frames' time on the line (or never), time jumping from event to
// event. Every request the schedule sends is checked against the rules as it goes.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <vector>

#include "monitor/LineSchedule.h"

namespace zornik {
namespace {

TEST(LineScheduleLimits, FrameTimesAtEachRate) {
  struct Case {
    int baud;
    std::int64_t silence, status, registers;
  };
  // 3.5 characters of 11 bits; the exchange: request, reply and a silence after each, 16 ms of
  // the adapter and 50 of the device.
  for (const Case& c : {Case{4800, 9, 103, 186}, Case{9600, 5, 85, 126}, Case{19200, 3, 76, 96},
                        Case{115200, 2, 68, 71}, Case{0, 9, 103, 186}}) {
    SCOPED_TRACE(c.baud);
    EXPECT_EQ(FrameSilenceMs(c.baud), c.silence);
    EXPECT_EQ(ExchangeLimitMs(c.baud, WatchAsk::kStatus), c.status);
    EXPECT_EQ(ExchangeLimitMs(c.baud, WatchAsk::kRegisters), c.registers);
  }
}

// One simulated line: the schedule, the chosen unit's timer, the units' answers.
class SimulatedLine {
 public:
  struct Sent {
    std::int64_t AtMs;
    std::uint8_t Address;
    WatchAsk What;
    bool Chosen;
  };

  SimulatedLine(int baud, std::uint8_t chosen, std::vector<std::uint8_t> units) : chosen_(chosen) {
    schedule_.SetBaud(baud);
    schedule_.SetUnits(units);
    schedule_.SetChosen(chosen, chosen != 0);
    if (chosen != 0) {
      nextTick_ = 0;
    } else {
      wakeMs_ = 0;  // the watch starts at once
    }
    baud_ = baud;
  }

  // `address` stops answering from `fromMs` on (dead), or answers again.
  void Dead(std::uint8_t address, std::int64_t fromMs = 0) { dead_[address] = fromMs; }
  void Alive(std::uint8_t address, std::int64_t fromMs) { alive_[address] = fromMs; }

  LineSchedule& Schedule() { return schedule_; }
  const std::vector<Sent>& Log() const { return log_; }
  std::int64_t Now() const { return now_; }

  // Runs the line until `untilMs`, checking the rules at every request.
  void Run(std::int64_t untilMs) {
    while (true) {
      std::int64_t t = untilMs;
      for (const std::optional<std::int64_t>& at : {nextTick_, answerAt_, wakeMs_}) {
        if (at && *at < t) {
          t = *at;
        }
      }
      if (t >= untilMs) {
        now_ = untilMs;
        return;
      }
      now_ = t;
      if (answerAt_ && *answerAt_ == t) {
        answerAt_.reset();
        if (answerFromChosen_) {
          schedule_.ChosenAnswered(t);
        } else {
          EXPECT_TRUE(schedule_.Answered(answerFrom_, t));
          answered_[answerFrom_].push_back({t, askedWhat_});
        }
      } else if (nextTick_ && *nextTick_ == t) {
        // The chosen unit's tick: an exchange of the watch must be over by now.
        EXPECT_FALSE(answerAt_ && !answerFromChosen_) << "a watch reply still due at tick " << t;
        const WatchAsk what = chosenAsk_;
        chosenAsk_ = what == WatchAsk::kStatus ? WatchAsk::kRegisters : WatchAsk::kStatus;
        schedule_.ChosenAsked(t, what);
        log_.push_back({t, chosen_, what, true});
        Expect(chosen_, what, t, true);
        *nextTick_ += 500;
      } else {
        wakeMs_.reset();
      }
      const WatchStep step = schedule_.Next(t);
      wakeMs_ = step.WakeMs;
      if (step.Send) {
        const WatchRequest& r = *step.Send;
        EXPECT_FALSE(answerAt_) << "two requests on the line at " << t;
        EXPECT_NE(r.Address, chosen_);
        if (nextTick_) {
          EXPECT_LE(r.DeadlineMs, *nextTick_ - kTickGuardMs) << "over the tick at " << t;
        }
        EXPECT_EQ(r.DeadlineMs, t + ExchangeLimitMs(baud_, r.What));
        log_.push_back({t, r.Address, r.What, false});
        askedWhat_ = r.What;
        Expect(r.Address, r.What, t, false);
      }
    }
  }

  // The times `address` answered a request of kind `what`.
  std::vector<std::int64_t> Answers(std::uint8_t address, WatchAsk what) const {
    std::vector<std::int64_t> times;
    if (auto it = answered_.find(address); it != answered_.end()) {
      for (const auto& [at, kind] : it->second) {
        if (kind == what) {
          times.push_back(at);
        }
      }
    }
    return times;
  }
  std::vector<std::int64_t> Asked(std::uint8_t address) const {
    std::vector<std::int64_t> times;
    for (const Sent& s : log_) {
      if (s.Address == address && !s.Chosen) {
        times.push_back(s.AtMs);
      }
    }
    return times;
  }

 private:
  bool Answers(std::uint8_t address, std::int64_t at) const {
    bool dead = false;
    if (auto it = dead_.find(address); it != dead_.end() && at >= it->second) {
      dead = true;
    }
    if (auto it = alive_.find(address); it != alive_.end() && at >= it->second) {
      dead = false;
    }
    return !dead;
  }
  // The reply comes after both frames' time on the line and 5 ms of the device.
  void Expect(std::uint8_t address, WatchAsk what, std::int64_t at, bool chosen) {
    if (!Answers(address, at)) {
      return;
    }
    const std::int64_t bytes = what == WatchAsk::kStatus ? 9 : 45;
    answerAt_ = at + (bytes * 11 * 1000 + baud_ - 1) / baud_ + 5;
    answerFrom_ = address;
    answerFromChosen_ = chosen;
  }

  LineSchedule schedule_;
  int baud_;
  std::uint8_t chosen_;
  std::int64_t now_ = 0;
  std::optional<std::int64_t> nextTick_;
  std::optional<std::int64_t> answerAt_;
  std::optional<std::int64_t> wakeMs_;
  std::uint8_t answerFrom_ = 0;
  bool answerFromChosen_ = false;
  WatchAsk askedWhat_ = WatchAsk::kStatus;
  WatchAsk chosenAsk_ = WatchAsk::kStatus;
  std::map<std::uint8_t, std::int64_t> dead_;
  std::map<std::uint8_t, std::int64_t> alive_;
  std::map<std::uint8_t, std::vector<std::pair<std::int64_t, WatchAsk>>> answered_;
  std::vector<Sent> log_;
};

// The longest time between two answers of one kind, from `fromMs` to `untilMs`.
std::int64_t LongestGap(const std::vector<std::int64_t>& times, std::int64_t fromMs,
                        std::int64_t untilMs) {
  std::int64_t last = fromMs;
  std::int64_t longest = 0;
  for (const std::int64_t t : times) {
    if (t >= fromMs) {
      longest = std::max(longest, t - last);
      last = t;
    }
  }
  return std::max(longest, untilMs - last);
}

TEST(LineSchedule, EightUnitsOneDeadAt9600KeepTheChosenCadenceAndRefreshEveryLiveUnit) {
  SimulatedLine line(9600, 1, {1, 2, 3, 4, 5, 6, 7, 8});
  line.Dead(8);
  line.Run(120'000);
  // The chosen unit's requests every 500 ms, none moved or missed.
  std::int64_t tick = 0;
  for (const auto& s : line.Log()) {
    if (s.Chosen) {
      EXPECT_EQ(s.AtMs, tick);
      tick += 500;
    }
  }
  EXPECT_EQ(tick, 120'000);
  for (std::uint8_t a = 2; a <= 7; ++a) {
    SCOPED_TRACE(int{a});
    EXPECT_LE(LongestGap(line.Answers(a, WatchAsk::kStatus), 2000, 120'000), 2000);
    EXPECT_LE(LongestGap(line.Answers(a, WatchAsk::kRegisters), 2000, 120'000), 2000);
  }
  // The dead unit: three requests in a row, then once after 2, 4, 8, 16 s and every 30 s.
  const std::vector<std::int64_t> dead = line.Asked(8);
  ASSERT_GE(dead.size(), 9U);
  std::vector<std::int64_t> gaps;
  for (std::size_t i = 3; i < dead.size(); ++i) {
    gaps.push_back(dead[i] - dead[i - 1]);
  }
  const std::vector<std::int64_t> backOff{2000, 4000, 8000, 16000, 30000, 30000};
  for (std::size_t i = 0; i < backOff.size(); ++i) {
    // Asked at its due time, or at the first gap after it that holds its exchange.
    EXPECT_GE(gaps[i], backOff[i]);
    EXPECT_LT(gaps[i], backOff[i] + 500);
  }
  EXPECT_TRUE(line.Schedule().Link(8)->Demoted);
}

TEST(LineSchedule, FourUnitsAt19200EachRefreshedWithinASecond) {
  SimulatedLine line(19200, 1, {1, 2, 3, 4});
  line.Run(30'000);
  for (std::uint8_t a = 2; a <= 4; ++a) {
    SCOPED_TRACE(int{a});
    EXPECT_LE(LongestGap(line.Answers(a, WatchAsk::kStatus), 1000, 30'000), 1000);
    EXPECT_LE(LongestGap(line.Answers(a, WatchAsk::kRegisters), 1000, 30'000), 1000);
  }
}

TEST(LineSchedule, WithNothingChosenTheUnitsShareTheLineNoUnitMoreThanTwiceASecond) {
  SimulatedLine line(9600, 0, {3, 9, 17});
  line.Run(10'000);
  for (const std::uint8_t a : {3, 9, 17}) {
    SCOPED_TRACE(int{a});
    const std::vector<std::int64_t> asked = line.Asked(a);
    EXPECT_GE(asked.size(), 19U);
    for (std::size_t i = 1; i < asked.size(); ++i) {
      EXPECT_GE(asked[i] - asked[i - 1], kWatchPeriodMs);
    }
    // Status and registers in turn.
    EXPECT_GE(line.Answers(a, WatchAsk::kRegisters).size(), 9U);
  }
}

TEST(LineSchedule, ASilentUnitIsDemotedAfterThreeRequestsAndOneAnswerPromotesIt) {
  SimulatedLine line(9600, 1, {1, 5});
  line.Dead(5);
  line.Run(1600);
  EXPECT_TRUE(line.Schedule().Link(5)->Demoted);
  EXPECT_EQ(line.Asked(5).size(), 3U);
  EXPECT_EQ(line.Schedule().Link(5)->BackOffMs, kFirstBackOffMs);
  // Back on the line before its back-off runs out: its next request is answered, and from then
  // on it is asked at the usual pace.
  line.Alive(5, 2000);
  line.Run(10'000);
  const auto link = line.Schedule().Link(5);
  EXPECT_FALSE(link->Demoted);
  EXPECT_EQ(link->Silent, 0);
  const std::vector<std::int64_t> asked = line.Asked(5);
  ASSERT_GE(asked.size(), 10U);
  EXPECT_LT(asked.back() - asked[asked.size() - 2], 1000);
}

TEST(LineSchedule, HoldForgetsTheExchangeUnderWayAndReleaseAsksEveryUnitAgain) {
  LineSchedule s;
  s.SetBaud(9600);
  s.SetUnits({2, 3});
  WatchStep step = s.Next(1000);
  ASSERT_TRUE(step.Send);
  EXPECT_EQ(step.Send->Address, 2);
  // A write comes: it waits for the exchange's time to run out, and nothing is asked meanwhile.
  EXPECT_EQ(s.Hold(1010), step.Send->DeadlineMs - 1010);
  EXPECT_FALSE(s.Next(5000).Send);
  EXPECT_FALSE(s.Next(5000).WakeMs);
  s.Release(5000);
  EXPECT_EQ(s.Link(2)->Silent, 0);  // not counted against it
  step = s.Next(5000);
  ASSERT_TRUE(step.Send);
  EXPECT_EQ(step.Send->Address, 3);  // the unit waiting longest first
  EXPECT_EQ(step.Send->What, WatchAsk::kStatus);
  EXPECT_TRUE(s.Answered(3, 5020));
  EXPECT_FALSE(s.Answered(3, 5021));  // nothing more under way
  EXPECT_FALSE(s.Next(5021).Send);    // the silence after an answer
  step = s.Next(5025);
  ASSERT_TRUE(step.Send);
  EXPECT_EQ(step.Send->Address, 2);
  EXPECT_EQ(step.Send->What, WatchAsk::kRegisters);
}

TEST(LineSchedule, UnitsChangedKeepTheirStateAndTheChosenUnitIsLeftToThePoll) {
  LineSchedule s;
  s.SetBaud(9600);
  s.SetUnits({4, 4, 0, 6});
  EXPECT_EQ(s.Units(), (std::vector<std::uint8_t>{4, 6}));
  for (std::int64_t t = 0; t < 3 * 600; t += 600) {
    const WatchStep step = s.Next(t);
    ASSERT_TRUE(step.Send);
    // 6 never answers; 4 answers.
    if (step.Send->Address == 4) {
      s.Answered(4, t + 20);
    }
  }
  s.SetUnits({6, 7});
  EXPECT_EQ(s.Link(6)->Silent, 1);
  EXPECT_FALSE(s.Link(4));
  s.SetChosen(7, true);
  s.ChosenAsked(10'000, WatchAsk::kStatus);
  s.ChosenAnswered(10'020);
  for (std::int64_t t = 10'025; t < 10'400; t += 5) {
    const WatchStep step = s.Next(t);
    if (step.Send) {
      EXPECT_NE(step.Send->Address, 7);
    }
  }
}

}  // namespace
}  // namespace zornik
