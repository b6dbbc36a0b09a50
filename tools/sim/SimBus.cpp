#include "tools/sim/SimBus.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/sim/RequestFramer.h"

namespace zornik::sim {

namespace {

enum Stream : std::uint64_t {
  kDropStream = 1,
  kExceptionStream,
  kCorruptStream,
  kNoiseStream,
  kSplitStream
};

}  // namespace

SimBus::SimBus(const BusConfig& config)
    : speed_(config.speed),
      char_ms_(CharacterMs(config.baud)),
      silence_ms_(FrameSilenceMs(config.baud)),
      faults_(config.faults),
      drop_rng_(config.faults.seed, kDropStream),
      exception_rng_(config.faults.seed, kExceptionStream),
      corrupt_rng_(config.faults.seed, kCorruptStream),
      noise_rng_(config.faults.seed, kNoiseStream),
      split_rng_(config.faults.seed, kSplitStream) {
  for (const std::uint8_t address : config.units) {
    units_.try_emplace(address, config.scenario);
  }
}

void SimBus::AdvanceTo(double now_ms) {
  const double model_seconds = now_ms / 1000.0 * speed_;
  for (auto& [address, unit] : units_) {
    unit.Advance(model_seconds - unit.Time());
  }
}

std::vector<LineWrite> SimBus::OnRequest(std::span<const std::uint8_t> frame, double now_ms) {
  AdvanceTo(now_ms);
  switch (AddresseeOf(frame, units_)) {
    case Addressee::kNobody:
      return {};
    case Addressee::kBroadcast:
      ApplyBroadcast(frame, units_);
      return {};
    case Addressee::kUnit:
      break;
  }
  // Every stream draws once per request, whatever the others decide.
  const bool fail = exception_rng_.Chance(faults_.exception_rate);
  const bool drop = drop_rng_.Chance(faults_.drop);
  const bool corrupt = corrupt_rng_.Chance(faults_.corrupt);
  const bool noise = noise_rng_.Chance(faults_.noise);

  Bytes reply = fail ? ExceptionReply(frame[0], frame[1], kDeviceFailure)
                     : AnswerRequest(frame, units_.at(frame[0]));
  if (corrupt) {
    reply.back() ^= 0xFF;
  }
  return Plan(std::move(reply), drop, noise, now_ms);
}

std::vector<LineWrite> SimBus::Plan(Bytes reply, bool drop, bool noise, double now_ms) {
  std::vector<LineWrite> writes;
  double at = std::max(now_ms + faults_.delay_ms, busy_until_ms_);
  const auto on_line_ms = [this](std::size_t n) { return static_cast<double>(n) * char_ms_; };

  if (noise) {
    LineWrite stray;
    stray.at_ms = at;
    stray.bytes.resize(noise_rng_.Between(1, kMaxNoiseBytes));
    for (auto& b : stray.bytes) {
      b = static_cast<std::uint8_t>(noise_rng_.Next());
    }
    stray.trace = TraceKind::kNoise;
    stray.traced = stray.bytes;
    at += on_line_ms(stray.bytes.size()) + silence_ms_;
    writes.push_back(std::move(stray));
  }

  // Cut points of a split reply: 2 or 3 pieces, none empty.
  std::vector<std::size_t> cuts;
  if (faults_.split) {
    const std::uint64_t pieces = split_rng_.Between(2, 3);
    for (std::uint64_t i = 1; i < pieces; ++i) {
      cuts.push_back(static_cast<std::size_t>(split_rng_.Between(1, reply.size() - 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }

  if (!drop) {
    std::size_t from = 0;
    cuts.push_back(reply.size());
    for (const std::size_t to : cuts) {
      LineWrite piece;
      piece.at_ms = at;
      piece.bytes.assign(reply.begin() + static_cast<std::ptrdiff_t>(from),
                         reply.begin() + static_cast<std::ptrdiff_t>(to));
      if (from == 0) {
        piece.trace = TraceKind::kSent;
        piece.traced = reply;
      }
      if (to != reply.size()) {
        at += on_line_ms(to - from) + kSplitPauseMs;
      }
      from = to;
      writes.push_back(std::move(piece));
    }
  }
  // The next reply may follow right behind the last write: a master can only ask again once
  // this reply is in, and the line itself keeps the bytes in order.
  if (!writes.empty()) {
    busy_until_ms_ = writes.back().at_ms;
  }
  return writes;
}

std::string TraceLine(double now_ms, TraceKind kind, std::span<const std::uint8_t> bytes) {
  const char* what = kind == TraceKind::kReceived ? "RX"
                     : kind == TraceKind::kSent   ? "TX"
                     : kind == TraceKind::kLost   ? "LOST"
                                                  : "NOISE";
  const long long ms = std::llround(std::max(0.0, now_ms));
  char head[48];
  std::snprintf(head, sizeof head, "%lld.%03lld %s", ms / 1000, ms % 1000, what);
  std::string line = head;
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const std::uint8_t b : bytes) {
    line += ' ';
    line += kHex[b >> 4];
    line += kHex[b & 0x0F];
  }
  line += '\n';
  return line;
}

}  // namespace zornik::sim
