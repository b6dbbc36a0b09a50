// The news line with every reader the program gives it: the journal's recorder, the history's
// recorder over a real folder, and the alert rules. One link rule for all of them (answers 1,999,
// 2,000 and 2,001 ms apart, writes, a scan, a lost line), and the alerts hearing the device
// itself: a flickering supply that the journal thins, a clock step between a reply and its drain.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "journal/History.h"
#include "recording/AlertRules.h"
#include "recording/CommandQueue.h"
#include "recording/EventRecorder.h"
#include "recording/HistoryRecorder.h"
#include "recording/NewsLine.h"
#include "tests/common/TempDir.h"
#include "tests/recording/FakeJournalClock.h"

namespace zornik::test {
namespace {

constexpr std::int64_t kT0 = 1'800'000'000'000;

class Effects : public AlertEffects, public CommandRunner, public EventSink {
 public:
  explicit Effects(FakeJournalClock& clock) : clock_(clock) {}
  std::vector<std::string> log;  // "T what"
  std::vector<EventRecord> records;
  void Notify(const Notice& n) override {
    log.push_back(std::to_string(clock_.now) +
                  (n.Close     ? " close "
                   : n.Cleared ? " cleared "
                               : " notice ") +
                  n.Key);
  }
  void StartCommand(const CommandRun& run) override {
    log.push_back(std::to_string(clock_.now) + " run " + run.Event);
  }
  void StateChanged() override {}
  void Record(const EventRecord& r) override { records.push_back(r); }
  int Count(const std::string& event) const {
    int n = 0;
    for (const EventRecord& r : records) {
      n += r.Event == event ? 1 : 0;
    }
    return n;
  }

 private:
  FakeJournalClock& clock_;
};

// The program's readers on one line, in the program's order.
struct Line {
  explicit Line(AlertSettings settings = {}) {
    line.Add(journal);
    line.Add(history);
    line.Add(rules);
    rules.SetSettings(settings);
    journal.Start(0, std::nullopt);
    history.Start(0);
    rules.Start();
  }
  DeviceState Reply(std::uint8_t bits) const {
    DeviceState s;
    s.BatteryVoltage = 25.0F;
    s.ChargePercent = 80.0F;
    s.StatusBits = bits;
    return s;
  }
  std::string Breaks() {
    history.Stop();
    std::string marks;
    for (const HistorySample& s : ReadSamples(dir.path(), kT0, kT0 + kMsPerDay).Records) {
      marks += (s.Flags & kSampleAfterBreak) != 0 ? 'b' : '.';
    }
    return marks;
  }

  TempDir dir;
  FakeJournalClock clock;
  Effects effects{clock};
  CommandQueue commands{clock, effects, effects, effects};
  EventRecorder journal{clock, effects};
  HistoryWriter writer{dir.path()};
  HistoryRecorder history{clock, writer};
  AlertRules rules{clock, effects, commands, effects};
  NewsLine line{clock};
};

AlertSettings LinkAtOnce() {
  AlertSettings s;
  s.DelayMs[static_cast<std::size_t>(Alarm::kLinkLost)] = 0;
  return s;
}

TEST(NewsLine, OneLinkRuleForEveryReader) {
  const struct {
    const char* name;
    const char* steps;  // as in the history recorder's test, plus f: a write the port refused
    int lost;           // LINK_LOST records, link notices and link breaks in the history
    const char* breaks;
  } cases[] = {
      {"answers 1,999 ms apart", "cr1999r", 0, "b."},
      {"answers 2,000 ms apart", "cr2000r", 1, "bb"},
      {"answers 2,001 ms apart", "cr2001r", 1, "bb"},
      {"a write that went out holds the wait", "cr1900w1900r", 0, "b."},
      {"a write the port refused holds nothing", "cr1900f1900r", 1, "bb"},
      {"a scan stops the watch", "cr500n5000", 0, "b"},
      {"a lost line at once", "cr500l500r", 1, "bb"},
      {"a status answer keeps the link", "cr1500s1500r", 0, "b."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Line l(LinkAtOnce());
    std::int64_t wait = 0;
    for (const char* p = c.steps; *p != 0; ++p) {
      if (*p >= '0' && *p <= '9') {
        wait = wait * 10 + (*p - '0');
        continue;
      }
      // Time passes in the program's drains, twice a second.
      for (std::int64_t end = l.clock.now + wait; l.clock.now < end;) {
        l.clock.now = std::min(end, l.clock.now + 500);
        l.line.Drain();
      }
      wait = 0;
      switch (*p) {
        case 'c':
          l.line.Tell(News::Chosen(1, 0, 9600));
          break;
        case 'r':
          l.line.Tell(News::Registers(l.Reply(kBitMains)));
          break;
        case 's':
          l.line.Tell(News::Status(1));
          break;
        case 'l':
          l.line.Tell(News::Of(NewsKind::kLineLost));
          break;
        case 'n':
          l.line.Tell(News::Of(NewsKind::kScanStarted));
          break;
        case 'w':
        case 'f':
          l.line.Tell(News::Written(SettingKind::kBuzzer, 0, 1, *p == 'w'));
          break;
        default:
          break;
      }
    }
    for (std::int64_t end = l.clock.now + 100; l.clock.now < end; l.clock.now += 50) {
      l.line.Drain();
    }
    int notices = 0;
    for (const std::string& line : l.effects.log) {
      notices += line.ends_with("notice LINK_LOST") ? 1 : 0;
    }
    EXPECT_EQ(l.effects.Count("LINK_LOST"), c.lost);
    EXPECT_EQ(notices, c.lost);
    EXPECT_EQ(l.Breaks(), c.breaks);
  }
}

// Replies every 500 ms, drained as they come; `bitsAt` gives the status bits at a time.
template <typename BitsAt>
void Poll(Line& l, std::int64_t until, BitsAt bitsAt) {
  for (; l.clock.now <= until; l.clock.now += 500) {
    l.line.Tell(News::Registers(l.Reply(bitsAt(l.clock.now))));
    l.line.Drain();
  }
}

constexpr std::uint8_t kOnMains = kBitMains | kBitSensor;     // 0x09
constexpr std::uint8_t kOutage = kBitOnBattery | kBitSensor;  // 0x48

AlertSettings CommandOnBattery() {
  AlertSettings s;
  s.Commands.push_back(CommandSetting{"ON_BATTERY", "/usr/local/bin/ups-shutdown", {}, 30'000, 0});
  return s;
}

TEST(NewsLine, AlertsHearEveryReplyNotTheJournalsThinning) {
  // An outage at the start, then the supply flickers every second and is back for good at 7 s:
  // the journal records 6 changes and counts the 7th, but the alerts know the mains are there.
  Line back(CommandOnBattery());
  back.line.Tell(News::Chosen(1, 0, 9600));
  Poll(back, 70'000,
       [](std::int64_t t) { return t < 7000 && (t / 1000) % 2 == 0 ? kOutage : kOnMains; });
  EXPECT_EQ(back.effects.log, std::vector<std::string>{});
  EXPECT_EQ(back.rules.State(), TrayState::kGood);
  // The journal: six changes, the seventh counted and said a minute later.
  EXPECT_EQ(back.effects.Count("MAINS_BACK") + back.effects.Count("MAINS_LOST"), 7);
  EXPECT_EQ(back.effects.records.back().Detail, "частые изменения: 1 за минуту");

  // The same flicker, then a real outage from 4 s: said after its 5 s delay, not a minute late.
  Line lost(CommandOnBattery());
  lost.line.Tell(News::Chosen(1, 0, 9600));
  Poll(lost, 40'000, [](std::int64_t t) {
    return t >= 4000 || (t >= 1000 && (t / 500) % 2 == 0) ? kOutage : kOnMains;
  });
  EXPECT_EQ(lost.effects.log,
            (std::vector<std::string>{"9000 notice MAINS_LOST", "9000 notice ON_BATTERY",
                                      "34000 run ON_BATTERY"}));
  EXPECT_EQ(lost.rules.State(), TrayState::kOnBattery);
}

TEST(NewsLine, DelaysRunOnTheSteadyClockWhateverTheSystemClockDoes) {
  for (const std::int64_t step : {40'000, -40'000, 3'600'000}) {
    SCOPED_TRACE(step);
    Line l(CommandOnBattery());
    l.line.Tell(News::Chosen(1, 0, 9600));
    l.line.Tell(News::Registers(l.Reply(kOnMains)));
    l.clock.now = 1000;
    l.line.Tell(News::Registers(l.Reply(kOutage)));
    l.clock.utcStep = step;  // the system clock is set between the reply and its drain
    l.clock.now = 1500;
    Poll(l, 40'000, [](std::int64_t) { return kOutage; });
    EXPECT_EQ(l.effects.log,
              (std::vector<std::string>{"6000 notice MAINS_LOST", "6000 notice ON_BATTERY",
                                        "31000 run ON_BATTERY"}));
  }
}

}  // namespace
}  // namespace zornik::test
