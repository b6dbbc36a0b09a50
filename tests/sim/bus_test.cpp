#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "SimFrames.h"
#include "tools/sim/RequestFramer.h"
#include "tools/sim/SimBus.h"

namespace zornik::sim {
namespace {

using simtest::Bytes;
using simtest::Hex;
using simtest::kFrozenRegisterReply;
using simtest::kRegisterRead;
using simtest::kStatusQuery;
using simtest::kStatusReply;
using simtest::Sealed;

BusConfig Frozen(FaultOptions faults = {}) {
  BusConfig c;
  c.speed = 0.0;
  c.faults = faults;
  return c;
}

// The reply as the master receives it: every piece that is not noise.
Bytes Joined(const std::vector<LineWrite>& writes) {
  Bytes all;
  for (const auto& w : writes) {
    if (w.trace != TraceKind::kNoise) {
      all.insert(all.end(), w.bytes.begin(), w.bytes.end());
    }
  }
  return all;
}

TEST(SimBus, PlainReplyGoesOutAtOnceAndIsTraced) {
  SimBus bus(Frozen());
  const auto writes = bus.OnRequest(kRegisterRead, 100.0);
  ASSERT_EQ(writes.size(), 1U);
  EXPECT_DOUBLE_EQ(writes[0].atMs, 100.0);
  EXPECT_EQ(Hex(writes[0].bytes), Hex(kFrozenRegisterReply));
  EXPECT_EQ(writes[0].trace, TraceKind::kSent);
  EXPECT_EQ(writes[0].traced, writes[0].bytes);
  // Nothing for another address, a bad checksum or a broadcast.
  Bytes bad = kStatusQuery;
  bad[2] ^= 1;
  EXPECT_TRUE(bus.OnRequest(Sealed({0x02, 0x07}), 200.0).empty());
  EXPECT_TRUE(bus.OnRequest(bad, 200.0).empty());
  EXPECT_TRUE(
      bus.OnRequest(Sealed({0x00, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x09}), 200.0).empty());
  EXPECT_EQ(bus.units().at(1).State().CapacityAh, 9);
}

// Each fault at probability 1 (or switched on), on its own: what goes on the line.
TEST(SimBus, EachFaultShapesTheReply) {
  const Bytes write9 = Sealed({0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x07});
  const Bytes ack9 = {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0xD1, 0xCB};
  const double silence = FrameSilenceMs(9600);
  const double character = CharacterMs(9600);
  {
    SCOPED_TRACE("drop: the write is carried out, nothing is sent");
    SimBus bus(Frozen({.drop = 1.0}));
    EXPECT_TRUE(bus.OnRequest(write9, 0).empty());
    EXPECT_EQ(bus.units().at(1).State().CapacityAh, 7);
  }
  {
    SCOPED_TRACE("exception: device failure, the write is not carried out");
    SimBus bus(Frozen({.exceptionRate = 1.0}));
    const auto w = bus.OnRequest(write9, 0);
    ASSERT_EQ(w.size(), 1U);
    EXPECT_EQ(Hex(w[0].bytes), "01 90 04 4D C3");
    EXPECT_EQ(bus.units().at(1).State().CapacityAh, 12);
  }
  {
    SCOPED_TRACE("corrupt: the same reply with its last checksum byte wrong");
    SimBus bus(Frozen({.corrupt = 1.0}));
    const auto w = bus.OnRequest(write9, 0);
    ASSERT_EQ(w.size(), 1U);
    Bytes expected = ack9;
    expected.back() ^= 0xFF;
    EXPECT_EQ(Hex(w[0].bytes), Hex(expected));
    EXPECT_FALSE(CrcMatches(w[0].bytes.data(), w[0].bytes.size()));
  }
  {
    SCOPED_TRACE("noise: stray bytes, a frame silence, then the reply");
    SimBus bus(Frozen({.noise = 1.0}));
    const auto w = bus.OnRequest(kStatusQuery, 50);
    ASSERT_EQ(w.size(), 2U);
    EXPECT_EQ(w[0].trace, TraceKind::kNoise);
    EXPECT_GE(w[0].bytes.size(), 1U);
    EXPECT_LE(w[0].bytes.size(), SimBus::kMaxNoiseBytes);
    EXPECT_DOUBLE_EQ(w[0].atMs, 50);
    EXPECT_DOUBLE_EQ(w[1].atMs, 50 + w[0].bytes.size() * character + silence);
    EXPECT_EQ(Hex(w[1].bytes), Hex(kStatusReply));
  }
  {
    SCOPED_TRACE("split: 2 or 3 pieces with pauses, traced once whole");
    SimBus bus(Frozen({.split = true}));
    for (int i = 0; i < 50; ++i) {
      const auto w = bus.OnRequest(kRegisterRead, 1000.0 * i);
      ASSERT_GE(w.size(), 2U);
      ASSERT_LE(w.size(), 3U);
      EXPECT_EQ(Hex(Joined(w)), Hex(kFrozenRegisterReply));
      EXPECT_EQ(w[0].trace, TraceKind::kSent);
      EXPECT_EQ(Hex(w[0].traced), Hex(kFrozenRegisterReply));
      for (std::size_t p = 1; p < w.size(); ++p) {
        EXPECT_EQ(w[p].trace, TraceKind::kNone);
        EXPECT_NEAR(w[p].atMs - w[p - 1].atMs,
                    w[p - 1].bytes.size() * character + SimBus::kSplitPauseMs, 1e-9);
      }
    }
    // Two requests at once: the second answer starts after the last piece of the first.
    const auto a = bus.OnRequest(kRegisterRead, 99000);
    const auto b = bus.OnRequest(kRegisterRead, 99000);
    EXPECT_GT(b.front().atMs, 99000 + SimBus::kSplitPauseMs);
    EXPECT_GE(b.front().atMs, a.back().atMs);
  }
  {
    SCOPED_TRACE("delay: late, and never before an earlier reply");
    SimBus bus(Frozen({.delayMs = 150}));
    const auto first = bus.OnRequest(kRegisterRead, 10);
    const auto second = bus.OnRequest(kStatusQuery, 11);
    ASSERT_EQ(first.size(), 1U);
    ASSERT_EQ(second.size(), 1U);
    EXPECT_DOUBLE_EQ(first[0].atMs, 160);
    EXPECT_DOUBLE_EQ(second[0].atMs, 161);
    bus.ForgetPlanned(20);
    EXPECT_DOUBLE_EQ(bus.OnRequest(kStatusQuery, 21)[0].atMs, 171);
  }
}

// One unit's own delay and one unit's one spoiled reply, the other units untouched.
TEST(SimBus, UnitDelayAndSpoilOnceTouchOnlyTheirUnit) {
  BusConfig c = Frozen({.delayMs = 10, .unitDelayMs = {{5, 40}}, .spoilOnce = {5}});
  c.units = {1, 5};
  SimBus bus(c);
  const Bytes query5 = Sealed({0x05, 0x07});
  const auto first = bus.OnRequest(query5, 100);
  ASSERT_EQ(first.size(), 1U);
  EXPECT_DOUBLE_EQ(first[0].atMs, 140);
  EXPECT_NE(Hex(first[0].bytes), Hex(Sealed({0x05, 0x07, 0x01})));
  EXPECT_EQ(Hex(Bytes(first[0].bytes.begin(), first[0].bytes.end() - 1)),
            Hex(Bytes{0x05, 0x07, 0x01, Sealed({0x05, 0x07, 0x01})[3]}));
  EXPECT_EQ(Hex(bus.OnRequest(query5, 200)[0].bytes), Hex(Sealed({0x05, 0x07, 0x01})));
  const auto unit1 = bus.OnRequest(kStatusQuery, 300);
  EXPECT_DOUBLE_EQ(unit1[0].atMs, 310);
  EXPECT_EQ(Hex(unit1[0].bytes), Hex(kStatusReply));
}

TEST(SimBus, AUnitGoneFromTheLineAnswersNothingAndTheOthersGoOn) {
  BusConfig c = Frozen({.unitGoneMs = {{5, 1000}}});
  c.units = {1, 5};
  SimBus bus(c);
  const Bytes query5 = Sealed({0x05, 0x07});
  EXPECT_EQ(bus.OnRequest(query5, 900).size(), 1U);
  EXPECT_TRUE(bus.OnRequest(query5, 1000).empty());
  EXPECT_EQ(bus.OnRequest(kStatusQuery, 1100).size(), 1U);
}

struct Tally {
  int requests = 0;
  int replies = 0;
  int corrupt = 0;
  int exceptions = 0;
  int noise = 0;
  std::string pattern;  // one letter per request
};

Tally Count(const FaultOptions& faults, int requests) {
  SimBus bus(Frozen(faults));
  Tally t;
  for (int i = 0; i < requests; ++i) {
    const auto writes = bus.OnRequest(kStatusQuery, 10.0 * i);
    ++t.requests;
    char letter = '-';
    for (const auto& w : writes) {
      if (w.trace == TraceKind::kNoise) {
        ++t.noise;
      } else if (w.trace == TraceKind::kSent) {
        ++t.replies;
        letter = 'r';
        if (!CrcMatches(w.bytes.data(), w.bytes.size())) {
          ++t.corrupt;
          letter = 'c';
        } else if (w.bytes[1] == 0x87) {
          ++t.exceptions;
          letter = 'e';
        }
      }
    }
    t.pattern += letter;
  }
  return t;
}

TEST(SimBus, FaultRatesFollowTheirProbabilities) {
  constexpr int kRequests = 20000;
  const Tally drop = Count({.drop = 0.25}, kRequests);
  const Tally corrupt = Count({.corrupt = 0.1}, kRequests);
  const Tally noise = Count({.noise = 0.5}, kRequests);
  const Tally exception = Count({.exceptionRate = 0.05}, kRequests);
  // Within about 4 standard deviations.
  EXPECT_NEAR(kRequests - drop.replies, 0.25 * kRequests, 250);
  EXPECT_NEAR(corrupt.corrupt, 0.1 * kRequests, 170);
  EXPECT_NEAR(noise.noise, 0.5 * kRequests, 290);
  EXPECT_NEAR(exception.exceptions, 0.05 * kRequests, 125);
  EXPECT_EQ(corrupt.replies, kRequests);
  EXPECT_EQ(noise.replies, kRequests);
  const Tally none = Count({}, kRequests);
  EXPECT_EQ(none.replies, kRequests);
  EXPECT_EQ(none.corrupt + none.exceptions + none.noise, 0);
}

TEST(SimBus, FaultsRepeatWithTheSeedAndKeepToTheirOwnStream) {
  const FaultOptions mixed{
      .corrupt = 0.2, .drop = 0.2, .noise = 0.3, .exceptionRate = 0.1, .split = true, .seed = 7};
  const auto Stream = [](const FaultOptions& f) {
    SimBus bus(Frozen(f));
    std::string all;
    for (int i = 0; i < 300; ++i) {
      for (const auto& w : bus.OnRequest(kStatusQuery, 10.0 * i)) {
        all += std::to_string(w.atMs) + ":" + Hex(w.bytes) + ";";
      }
    }
    return all;
  };
  EXPECT_EQ(Stream(mixed), Stream(mixed));
  FaultOptions other = mixed;
  other.seed = 8;
  EXPECT_NE(Stream(mixed), Stream(other));

  // The drop pattern is the same with or without the other faults.
  const std::string alone = Count({.drop = 0.3, .seed = 7}, 500).pattern;
  std::string with_others =
      Count({.corrupt = 0.5, .drop = 0.3, .noise = 0.5, .seed = 7}, 500).pattern;
  for (char& c : with_others) {
    c = c == '-' ? '-' : 'r';
  }
  EXPECT_EQ(alone, with_others);
}

TEST(SimBus, ModelClockFollowsTheSpeed) {
  struct Case {
    double speed;
    double model_seconds_after_10s;
  };
  const Case cases[] = {{0.0, 0.0}, {1.0, 10.0}, {100.0, 1000.0}};
  for (const auto& c : cases) {
    BusConfig config;
    config.speed = c.speed;
    config.units = {3, 1};
    SimBus bus(config);
    bus.OnRequest(kStatusQuery, 10000.0);
    for (const auto& [address, unit] : bus.units()) {
      EXPECT_DOUBLE_EQ(unit.Time(), c.model_seconds_after_10s) << c.speed;
    }
  }
  // Frozen: the start values, however long it runs.
  SimBus frozen(Frozen());
  const auto w = frozen.OnRequest(kRegisterRead, 3.6e6);
  EXPECT_EQ(Hex(w.at(0).bytes), Hex(kFrozenRegisterReply));
}

TEST(TraceLine, SecondsWithMillisecondsDirectionAndHex) {
  struct Case {
    double ms;
    TraceKind kind;
    Bytes bytes;
    const char* line;
  };
  const Case cases[] = {
      {12345.678, TraceKind::kReceived, {0x01, 0x07, 0x41, 0xE2}, "12.346 RX 01 07 41 E2\n"},
      {5.0, TraceKind::kSent, {0x01, 0x07, 0x01, 0xE3, 0xF0}, "0.005 TX 01 07 01 E3 F0\n"},
      {1000.0, TraceKind::kNoise, {0xAB}, "1.000 NOISE AB\n"},
      {61000.5, TraceKind::kLost, {0x01, 0x07, 0x01, 0xE3, 0xF0}, "61.001 LOST 01 07 01 E3 F0\n"},
      {0.4, TraceKind::kReceived, {}, "0.000 RX\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TraceLine(c.ms, c.kind, c.bytes), c.line);
  }
}

}  // namespace
}  // namespace zornik::sim
