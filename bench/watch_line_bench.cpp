// Several units on one line, in real time, against zornik-sim on a pseudo-terminal: the watch
// core without a window polls unit 1 and watches the others in the gaps of its poll. From the
// simulator's own trace of what it received and sent:
// - the chosen unit's cadence: the worst distance of a poll interval from 500 ms;
// - each live watched unit's refresh: the longest time between two status replies and between two
//   register replies (after the first two seconds);
// - the silent unit's cost: the requests it was sent, and their time limits added up.
// Args: baud rate, units on the line (1 to N), the silent one (0: none), seconds.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/HeadlessControls.h"
#include "app/WatchCore.h"
#include "config/BaudRates.h"
#include "monitor/LineSchedule.h"
#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "tests/common/ConfigHome.h"
#include "tests/common/SimHarness.h"
#include "tests/common/TempDir.h"

namespace zornik::test {
namespace {

class SleepingClock : public Clock {
 public:
  void Pause(int milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
  std::int64_t NowMs() override { return app::SystemJournalClock::SteadyNow(); }
};

// The longest gap between consecutive times from `fromMs` on.
long LongestGap(const std::vector<long>& times, long fromMs) {
  long longest = 0;
  std::optional<long> last;
  for (const long t : times) {
    if (t < fromMs) {
      continue;
    }
    if (last) {
      longest = std::max(longest, t - *last);
    }
    last = t;
  }
  return longest;
}

void BM_WatchLine(benchmark::State& state) {
  const int baud = static_cast<int>(state.range(0));
  const int units = static_cast<int>(state.range(1));
  const int silent = static_cast<int>(state.range(2));
  const int seconds = static_cast<int>(state.range(3));
  int argc = 1;
  char name[] = "bench_watch_line";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  for (auto _ : state) {
    ConfigHome home;
    TempDir dir;
    const auto trace = dir.path() / "trace.txt";
    std::vector<std::string> args{"--baud", std::to_string(baud), "--speed",
                                  "0",      "--trace-file",       trace.string()};
    std::vector<UnitName> watched;
    std::vector<std::uint8_t> addresses;
    for (int u = 1; u <= units; ++u) {
      if (u != silent) {
        args.insert(args.end(), {"--unit", std::to_string(u)});
      }
      if (u != 1) {
        watched.push_back({static_cast<std::uint8_t>(u), {}});
        addresses.push_back(static_cast<std::uint8_t>(u));
      }
    }
    auto sim = StartListening("COM1", args);
    if (!sim) {
      state.SkipWithError("no simulator");
      return;
    }
    SerialPort port;
    SleepingClock clock;
    app::WatchCore core(
        port, clock,
        [&port](ReceiverEvents& events) { return std::make_unique<ReceiverThread>(port, events); },
        std::nullopt);
    app::HeadlessControls controls(core);
    core.Settings().PortIndex = 0;
    core.Settings().BaudIndex = BaudIndexOfRate(baud).value_or(1);
    core.Start();
    core.SetWatchedUnits(watched);
    core.Engine().ResumeWatch(addresses, 1);
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    core.Stop();
    core.Detach();
    sim.reset();  // the trace is complete

    std::map<int, std::vector<long>> chosenAsked;
    std::map<std::pair<int, int>, std::vector<long>> replies;  // (unit, function)
    std::vector<long> silentAsked;
    double silentCostMs = 0;
    for (const TraceFrame& f : ParseTrace(ReadLines(trace))) {
      if (f.bytes.size() < 2) {
        continue;
      }
      if (f.direction == "RX" && f.bytes[0] == 1) {
        chosenAsked[0].push_back(f.ms);
      } else if (f.direction == "RX" && f.bytes[0] == silent) {
        silentAsked.push_back(f.ms);
        silentCostMs += static_cast<double>(
            ExchangeLimitMs(baud, f.bytes[1] == 0x07 ? WatchAsk::kStatus : WatchAsk::kRegisters));
      } else if (f.direction == "TX") {
        replies[{f.bytes[0], f.bytes[1]}].push_back(f.ms);
      }
    }
    long worst = 0;
    const auto& ticks = chosenAsked[0];
    for (std::size_t i = 1; i < ticks.size(); ++i) {
      worst = std::max(worst, std::abs(ticks[i] - ticks[i - 1] - 500));
    }
    const long start = ticks.empty() ? 0 : ticks.front() + 2000;
    long statusGap = 0;
    long registersGap = 0;
    for (int u = 2; u <= units; ++u) {
      if (u == silent) {
        continue;
      }
      statusGap = std::max(statusGap, LongestGap(replies[{u, 0x07}], start));
      registersGap = std::max(registersGap, LongestGap(replies[{u, 0x03}], start));
    }
    state.SetIterationTime(seconds);
    state.counters["chosen_worst_ms"] = static_cast<double>(worst);
    state.counters["status_gap_ms"] = static_cast<double>(statusGap);
    state.counters["registers_gap_ms"] = static_cast<double>(registersGap);
    state.counters["silent_requests"] = static_cast<double>(silentAsked.size());
    state.counters["silent_cost_ms"] = silentCostMs;
    // After its three requests in a row, the silent unit's requests come one per back-off.
    std::string backOff;
    for (std::size_t i = 3; i < silentAsked.size(); ++i) {
      backOff += (backOff.empty() ? "" : ",") + std::to_string(silentAsked[i] - silentAsked[i - 1]);
    }
    state.SetLabel(backOff.empty() ? std::string() : "silent unit asked after " + backOff + " ms");
  }
}

// 8 units at 9600 baud with unit 8 silent, 4 at 19200 with none: a minute each.
BENCHMARK(BM_WatchLine)
    ->Args({9600, 8, 8, 60})
    ->Args({19200, 4, 0, 60})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zornik::test
