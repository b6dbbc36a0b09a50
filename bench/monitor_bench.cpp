// The engine on a real line against zornik-sim on a pseudo-terminal, in real time:
// - the full 247-address bus scan (a rescan), against its floor: 247 x (30 ms pause + the status
//   query's time on the line at the baud rate) + 100 ms;
// - the poll cadence over 60 s: the intervals between requests of one kind (target 1000 ms, worst
//   within 20 ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "tests/common/SimHarness.h"
#include "tests/monitor/LiveRig.h"

namespace zornik::test {
namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

constexpr int kBaud[] = {4800, 9600, 14400, 19200};

void BM_FullScan(benchmark::State& state) {
  const int baudIndex = static_cast<int>(state.range(0));
  LiveRig r(7, baudIndex);
  SimHarness sim({"--link", "COM7", "--unit", "5", "--baud", std::to_string(kBaud[baudIndex])});
  if (sim.Path().empty()) {
    state.SkipWithError("the simulator did not start");
    return;
  }
  r.engine.Button1Click();  // the first press opens the port; the rescans are measured
  if (!r.flags.PortOpen) {
    state.SkipWithError("the port did not open");
    return;
  }
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    r.engine.Button1Click();
    const double ms = Ms(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(ms / 1000.0);
    total += ms;
    state.PauseTiming();
    r.window.RunUntil([&] { return !r.window.entries.empty(); }, 2s);
    state.ResumeTiming();
  }
  const double lineMs = 4 * 11 * 1000.0 / kBaud[baudIndex];
  const double floorMs = 247 * (30 + lineMs) + 100;
  const double mean = total / static_cast<double>(state.iterations());
  state.counters["scan_ms"] = mean;
  state.counters["floor_ms"] = floorMs;
  state.counters["ratio"] = mean / floorMs;
  state.counters["ratio_to_pauses"] = mean / (247 * 30 + 100);
  state.counters["found"] = static_cast<double>(r.window.entries.size());
}
BENCHMARK(BM_FullScan)
    ->Arg(1)
    ->Arg(3)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_PollCadence(benchmark::State& state) {
  LiveRig r(7);
  SimHarness sim({"--link", "COM7", "--unit", "5"});
  if (sim.Path().empty() || !r.OpenWithoutScan()) {
    state.SkipWithError("no line");
    return;
  }
  for (auto _ : state) {
    r.timedPort.sends.clear();
    r.Choose("5");
    r.window.RunFor(std::chrono::milliseconds(state.range(0)));
  }
  // Intervals between requests of one kind (function 07, function 03).
  std::vector<double> intervals;
  for (const std::uint8_t function : {0x07, 0x03}) {
    const TimedPort::Sent* previous = nullptr;
    for (const auto& s : r.timedPort.sends) {
      if (s.frame[1] != function) {
        continue;
      }
      if (previous != nullptr) {
        intervals.push_back(Ms(s.at - previous->at).count());
      }
      previous = &s;
    }
  }
  if (intervals.empty()) {
    state.SkipWithError("no requests");
    return;
  }
  double sum = 0;
  double worst = 0;
  for (const double i : intervals) {
    sum += i;
    worst = std::max(worst, std::abs(i - 1000.0));
  }
  state.counters["requests"] = static_cast<double>(r.timedPort.sends.size());
  state.counters["mean_ms"] = sum / static_cast<double>(intervals.size());
  state.counters["worst_dev_ms"] = worst;
  state.counters["min_ms"] = *std::min_element(intervals.begin(), intervals.end());
  state.counters["max_ms"] = *std::max_element(intervals.begin(), intervals.end());
  state.counters["online_at_end"] = r.flags.Online ? 1 : 0;
}
BENCHMARK(BM_PollCadence)->Arg(60000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zornik::test
