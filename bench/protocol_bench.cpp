#include <benchmark/benchmark.h>

#include <array>

#include "protocol/Crc16.h"
#include "protocol/DeviceState.h"

namespace {

std::array<std::uint8_t, zornik::kRegisterReplyLength> SampleReply() {
  std::array<std::uint8_t, zornik::kRegisterReplyLength> r{};
  for (std::size_t i = 0; i < r.size(); ++i) {
    r[i] = static_cast<std::uint8_t>(i * 37 + 11);
  }
  r[1] = zornik::kFunctionReadHoldingRegisters;
  zornik::PutCrc(r.data(), r.size());
  return r;
}

void BM_Crc16RegisterReply(benchmark::State& state) {
  const auto reply = SampleReply();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zornik::Crc16(reply.data(), 35));
  }
  state.SetBytesProcessed(state.iterations() * 35);
}
BENCHMARK(BM_Crc16RegisterReply);

void BM_DecodeRegisterReply(benchmark::State& state) {
  const auto reply = SampleReply();
  for (auto _ : state) {
    benchmark::DoNotOptimize(zornik::DecodeRegisterReply(reply));
  }
}
BENCHMARK(BM_DecodeRegisterReply);

}  // namespace
