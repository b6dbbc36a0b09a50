#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>
#include <vector>

#include "serial/ReplyAssembler.h"
#include "tests/serial/receiver_cases.h"

#if ZORNIK_BENCH_RECEIVER
#include "serial/SerialPort.h"
#include "serial/Unit2.h"
#include "tests/serial/pty_line.h"
#endif

namespace {

namespace cases = zornik::receiver_cases;

struct Read {
  cases::Bytes bytes;
  bool scanning;
};

// One round through all three rules: a scan answer (A), a status reply (B), a register reply
// whose head comes alone (B keeps it, then C), a garbled scan answer (A drops it), noise the
// length of a register reply (C drops it).
std::vector<Read> Round() {
  const cases::Bytes& r = cases::kRegisters;
  return {
      {cases::kStatusFrom12, true},   {cases::kStatusLoadOn, false},
      {cases::Slice(r, 0, 5), false}, {cases::Slice(r, 5, 32), false},
      {cases::kStatusGarbled, true},  {cases::Filler(37), false},
  };
}

void BM_ReplyAssemblerAllRules(benchmark::State& state) {
  const std::vector<Read> round = Round();
  std::size_t bytesPerRound = 0;
  for (const Read& read : round) {
    bytesPerRound += read.bytes.size();
  }
  zornik::ReplyAssembler assembler;
  for (auto _ : state) {
    for (const Read& read : round) {
      cases::Read(assembler, read.bytes);
      benchmark::DoNotOptimize(assembler.ApplyRules(read.scanning));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytesPerRound));
}
BENCHMARK(BM_ReplyAssemblerAllRules);

// Register replies only, arriving in reads of the given size.
void BM_ReplyAssemblerRegisterReplies(benchmark::State& state) {
  const auto chunk = static_cast<std::size_t>(state.range(0));
  cases::Bytes stream;
  for (int i = 0; i < 16; ++i) {
    stream.insert(stream.end(), cases::kRegisters.begin(), cases::kRegisters.end());
  }
  zornik::ReplyAssembler assembler;
  for (auto _ : state) {
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
      const std::size_t n = std::min(chunk, stream.size() - at);
      cases::Read(assembler, {stream.data() + at, n});
      benchmark::DoNotOptimize(assembler.ApplyRules(false));
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(stream.size()));
}
BENCHMARK(BM_ReplyAssemblerRegisterReplies)->Arg(1)->Arg(8)->Arg(37);

#if ZORNIK_BENCH_RECEIVER

class NoEvents : public zornik::ReceiverEvents {
 public:
  bool Scanning() const override { return false; }
  void ScanAnswer(std::uint8_t) override {}
  void StatusReply(std::uint8_t) override {}
  void RegisterReply(const zornik::DeviceState&) override {}
};

// From StopReceiver to the end of the thread, with the receiver waiting on a quiet line.
void BM_StopReceiverWithNoTraffic(benchmark::State& state) {
  zornik::test::PortFolder folder;
  zornik::test::PtyLine line;
  folder.Link(0, line.TerminalPath());
  zornik::SerialPort port;
  if (port.OpenPort(0, 3) != zornik::OpenResult::kOpened) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  NoEvents events;
  for (auto _ : state) {
    zornik::SecondProcess receiver(port, events);
    receiver.Resume();
    // Let the loop take one byte, then settle back into its wait.
    line.Write({0x00});
    while (receiver.BytesReceived() == 0) {
      std::this_thread::yield();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const auto start = std::chrono::steady_clock::now();
    receiver.StopReceiver();
    const auto stop = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
}
BENCHMARK(BM_StopReceiverWithNoTraffic)->UseManualTime()->Unit(benchmark::kMicrosecond);

#endif

}  // namespace
