// The engine when the line fails, against zornik-sim on a pseudo-terminal, in real time:
// - from the far end closing (an adapter pulled out) to Online false;
// - from a new line appearing behind the same COM number (the adapter back) to the first
//   accepted answer (Online true again, without a click);
// - the longest time one poll tick holds the window's thread while the line's output is held
//   (a stuck adapter), against the send limit of the frame.
#include <benchmark/benchmark.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "serial/SerialPortPosix.h"
#include "tests/common/SimHarness.h"
#include "tests/monitor/LiveRig.h"

namespace zornik::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

std::unique_ptr<SimHarness> Serve(const std::string& com) {
  auto sim = std::make_unique<SimHarness>(
      std::vector<std::string>{"--link", com, "--unit", "5", "--speed", "0"});
  if (sim->Path().empty()) {
    return nullptr;
  }
  return sim;
}

// Each iteration: the device answers, the far end closes (Online false is timed), a new line
// appears (the first accepted answer is timed).
void BM_PulledAndReturningAdapter(benchmark::State& state) {
  LiveRig r(130);
  auto sim = Serve("COM130");
  r.engine.Button1Click();  // the scan opens the port; the engine knows which
  r.Choose("5");
  if (!sim || !r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s)) {
    state.SkipWithError("no line");
    return;
  }
  std::vector<double> offline;
  std::vector<double> back;
  for (auto _ : state) {
    sim->Stop();
    auto start = SteadyClock::now();
    r.window.RunUntil([&] { return !r.flags.Online; }, 5s);
    offline.push_back(Ms(SteadyClock::now() - start).count());
    state.SetIterationTime(offline.back() / 1000.0);
    sim = Serve("COM130");
    start = SteadyClock::now();
    r.window.RunUntil([&] { return r.flags.Online.load(); }, 5s);
    back.push_back(Ms(SteadyClock::now() - start).count());
  }
  state.counters["offline_max_ms"] = *std::max_element(offline.begin(), offline.end());
  state.counters["back_min_ms"] = *std::min_element(back.begin(), back.end());
  state.counters["back_max_ms"] = *std::max_element(back.begin(), back.end());
}
BENCHMARK(BM_PulledAndReturningAdapter)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The output held for a few seconds while the poll runs: each tick is timed.
void BM_TickWithOutputHeld(benchmark::State& state) {
  const int baudIndex = static_cast<int>(state.range(0));
  const int rates[] = {4800, 9600, 14400, 19200};
  LiveRig r(131, baudIndex);
  auto sim = Serve("COM131");
  SteadyClock::duration longest{};
  r.window.SetTick([&] {
    const auto start = SteadyClock::now();
    r.engine.Timer1Timer();
    longest = std::max(longest, SteadyClock::now() - start);
  });
  if (!sim || !r.OpenWithoutScan()) {
    state.SkipWithError("no line");
    return;
  }
  r.Choose("5");
  for (auto _ : state) {
    tcflow(PortDescriptor(r.port), TCOOFF);
    longest = {};
    r.window.RunFor(3s);
    state.SetIterationTime(Ms(longest).count() / 1000.0);
    tcflow(PortDescriptor(r.port), TCOON);
    r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s);
  }
  state.counters["longest_tick_ms"] = Ms(longest).count();
  state.counters["send_limit_ms"] = static_cast<double>(SendLimit(8, rates[baudIndex]).count());
}
BENCHMARK(BM_TickWithOutputHeld)
    ->Arg(0)
    ->Arg(3)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zornik::test
