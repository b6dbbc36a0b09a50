// The event recorder's cost per accepted reply, through the news line as the program runs it
// (told, stamped, drained, the link watched): the poll's steady case (nothing changed, no record)
// and the case where every reply changes a bit (one record each, to a sink that keeps nothing).
// The aim is 5 us per reply at most.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "recording/EventRecorder.h"
#include "recording/NewsLine.h"

namespace {

class BenchClock : public zornik::JournalClock {
 public:
  std::int64_t now = 0;
  std::int64_t SteadyMs() override { return now; }
  std::int64_t UtcMs() override { return 1'800'000'000'000 + now; }
  int OffsetMinutes(std::int64_t) override { return 180; }
};

class DropSink : public zornik::EventSink {
 public:
  std::uint64_t count = 0;
  void Record(const zornik::EventRecord& record) override {
    benchmark::DoNotOptimize(record.Event.data());
    ++count;
  }
};

zornik::DeviceState Frozen(std::uint8_t bits) {
  zornik::DeviceState s;
  s.BatteryVoltage = 24.75F;
  s.SupplyVoltage = 24.0F;
  s.ChargeCurrent = 1.2F;
  s.ChargePercent = 60.0F;
  s.Temperature = 25.0F;
  s.StatusBits = bits;
  return s;
}

void BM_RecorderSteadyPoll(benchmark::State& state) {
  BenchClock clock;
  DropSink sink;
  zornik::EventRecorder recorder(clock, sink);
  zornik::NewsLine news(clock);
  news.Add(recorder);
  recorder.Start(0, std::nullopt);
  news.Tell(zornik::News::Chosen(1, 0, 9600));
  const zornik::DeviceState device = Frozen(0x0D);
  for (auto _ : state) {
    clock.now += 250;
    news.Tell(zornik::News::Status(0x01));
    news.Tell(zornik::News::Registers(device));
    news.Drain();
  }
  state.SetItemsProcessed(state.iterations() * 2);  // two replies per pass
}
BENCHMARK(BM_RecorderSteadyPoll);

void BM_RecorderEveryReplyAChange(benchmark::State& state) {
  BenchClock clock;
  DropSink sink;
  zornik::EventRecorder recorder(clock, sink);
  zornik::NewsLine news(clock);
  news.Add(recorder);
  recorder.Start(0, std::nullopt);
  news.Tell(zornik::News::Chosen(1, 0, 9600));
  const zornik::DeviceState on = Frozen(0x0D);
  const zornik::DeviceState off = Frozen(0x0C);
  bool flip = false;
  for (auto _ : state) {
    clock.now += 11'000;  // slow enough never to count as flapping
    flip = !flip;
    news.Tell(zornik::News::Registers(flip ? off : on));
    news.Drain();
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["records"] = static_cast<double>(sink.count);
}
BENCHMARK(BM_RecorderEveryReplyAChange);

}  // namespace
