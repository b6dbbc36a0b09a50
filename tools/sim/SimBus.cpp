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
      charMs_(CharacterMs(config.baud)),
      silenceMs_(FrameSilenceMs(config.baud)),
      faults_(config.faults),
      dropRng_(config.faults.seed, kDropStream),
      exceptionRng_(config.faults.seed, kExceptionStream),
      corruptRng_(config.faults.seed, kCorruptStream),
      noiseRng_(config.faults.seed, kNoiseStream),
      splitRng_(config.faults.seed, kSplitStream) {
  for (const std::uint8_t address : config.units) {
    units_.try_emplace(address, config.scenario);
  }
}

void SimBus::AdvanceTo(double nowMs) {
  const double modelSeconds = nowMs / 1000.0 * speed_;
  for (auto& [address, unit] : units_) {
    unit.Advance(modelSeconds - unit.Time());
  }
}

std::vector<LineWrite> SimBus::OnRequest(std::span<const std::uint8_t> frame, double nowMs) {
  AdvanceTo(nowMs);
  switch (AddresseeOf(frame, units_)) {
    case Addressee::kNobody:
      return {};
    case Addressee::kBroadcast:
      ApplyBroadcast(frame, units_);
      return {};
    case Addressee::kUnit:
      break;
  }
  // A unit taken off the line: silent, as if it were not there (its model goes on).
  if (const auto gone = faults_.unitGoneMs.find(frame[0]);
      gone != faults_.unitGoneMs.end() && nowMs >= gone->second) {
    return {};
  }
  // Every stream draws once per request, whatever the others decide.
  const bool fail = exceptionRng_.Chance(faults_.exceptionRate);
  const bool drop = dropRng_.Chance(faults_.drop);
  const bool corrupt = corruptRng_.Chance(faults_.corrupt) ||
                       (faults_.spoilOnce.contains(frame[0]) && spoiled_.insert(frame[0]).second);
  const bool noise = noiseRng_.Chance(faults_.noise);
  const auto unitDelay = faults_.unitDelayMs.find(frame[0]);
  const int delayMs = unitDelay != faults_.unitDelayMs.end() ? unitDelay->second : faults_.delayMs;

  Bytes reply = fail ? ExceptionReply(frame[0], frame[1], kDeviceFailure)
                     : AnswerRequest(frame, units_.at(frame[0]));
  if (corrupt) {
    reply.back() ^= 0xFF;
  }
  return Plan(std::move(reply), drop, noise, nowMs + delayMs);
}

std::vector<LineWrite> SimBus::Plan(Bytes reply, bool drop, bool noise, double atMs) {
  std::vector<LineWrite> writes;
  double at = std::max(atMs, busyUntilMs_);
  const auto onLineMs = [this](std::size_t n) { return static_cast<double>(n) * charMs_; };

  if (noise) {
    LineWrite stray;
    stray.atMs = at;
    stray.bytes.resize(noiseRng_.Between(1, kMaxNoiseBytes));
    for (auto& b : stray.bytes) {
      b = static_cast<std::uint8_t>(noiseRng_.Next());
    }
    stray.trace = TraceKind::kNoise;
    stray.traced = stray.bytes;
    at += onLineMs(stray.bytes.size()) + silenceMs_;
    writes.push_back(std::move(stray));
  }

  // Cut points of a split reply: 2 or 3 pieces, none empty.
  std::vector<std::size_t> cuts;
  if (faults_.split) {
    const std::uint64_t pieces = splitRng_.Between(2, 3);
    for (std::uint64_t i = 1; i < pieces; ++i) {
      cuts.push_back(static_cast<std::size_t>(splitRng_.Between(1, reply.size() - 1)));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  }

  if (!drop) {
    std::size_t from = 0;
    cuts.push_back(reply.size());
    for (const std::size_t to : cuts) {
      LineWrite piece;
      piece.atMs = at;
      piece.bytes.assign(reply.begin() + static_cast<std::ptrdiff_t>(from),
                         reply.begin() + static_cast<std::ptrdiff_t>(to));
      if (from == 0) {
        piece.trace = TraceKind::kSent;
        piece.traced = reply;
      }
      if (to != reply.size()) {
        at += onLineMs(to - from) + kSplitPauseMs;
      }
      from = to;
      writes.push_back(std::move(piece));
    }
  }
  // The next reply may follow right behind the last write: a master can only ask again once
  // this reply is in, and the line itself keeps the bytes in order.
  if (!writes.empty()) {
    busyUntilMs_ = writes.back().atMs;
  }
  return writes;
}

std::string TraceLine(double nowMs, TraceKind kind, std::span<const std::uint8_t> bytes) {
  const char* what = kind == TraceKind::kReceived ? "RX"
                     : kind == TraceKind::kSent   ? "TX"
                     : kind == TraceKind::kLost   ? "LOST"
                                                  : "NOISE";
  const long long ms = std::llround(std::max(0.0, nowMs));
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
