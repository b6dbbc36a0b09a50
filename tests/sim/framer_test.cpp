#include <gtest/gtest.h>

#include <vector>

#include "SimFrames.h"
#include "tools/sim/RequestFramer.h"

namespace zornik::sim {
namespace {

using simtest::Bytes;
using simtest::Hex;
using simtest::Sealed;

TEST(RequestFramer, CharacterAndSilenceTimesFollowTheBaudRate) {
  struct Case {
    int baud;
    double character_ms;
    double silenceMs;
  };
  const Case cases[] = {{4800, 2.2917, 8.0208},
                        {9600, 1.1458, 4.0104},
                        {14400, 0.7639, 2.6736},
                        {19200, 0.5729, 2.0052}};
  for (const auto& c : cases) {
    EXPECT_NEAR(CharacterMs(c.baud), c.character_ms, 1e-4) << c.baud;
    EXPECT_NEAR(FrameSilenceMs(c.baud), c.silenceMs, 1e-4) << c.baud;
  }
}

// A script of arrivals: bytes at a time, or a look at the clock (empty bytes) that may end the
// frame in progress by silence. Each step lists the frames it must give.
struct Arrival {
  double atMs;
  Bytes bytes;  // empty: Expire(atMs)
  std::vector<Bytes> frames;
};

void Play(const char* name, const std::vector<Arrival>& script) {
  SCOPED_TRACE(name);
  RequestFramer framer(4.0);
  for (const auto& a : script) {
    SCOPED_TRACE(a.atMs);
    std::vector<Bytes> got;
    if (a.bytes.empty()) {
      if (auto f = framer.Expire(a.atMs)) {
        got.push_back(*f);
      }
    } else {
      got = framer.Feed(a.bytes, a.atMs);
    }
    ASSERT_EQ(got.size(), a.frames.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(Hex(got[i]), Hex(a.frames[i]));
    }
  }
}

TEST(RequestFramer, DelimitsByLengthOrBySilence) {
  const Bytes status = Sealed({0x01, 0x07});
  const Bytes read = Sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x10});
  const Bytes write = Sealed({0x01, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, 0x41, 0xB8, 0x00, 0x00});
  const Bytes unknown = Sealed({0x01, 0x2B, 0x0E, 0x01, 0x00});
  Bytes bad = status;
  bad[3] ^= 0xFF;
  Bytes two = status;
  two.insert(two.end(), read.begin(), read.end());
  const Bytes head(read.begin(), read.begin() + 3);
  const Bytes tail(read.begin() + 3, read.end());
  Bytes bad_then_status = bad;
  bad_then_status.insert(bad_then_status.end(), status.begin(), status.end());

  Play("known length: whole at once", {{0, status, {status}}});
  Play("known length: in pieces, gaps below the silence", {{0, head, {}}, {3, tail, {read}}});
  Play("write: length from its byte count", {{0, write, {write}}});
  Play("two requests back to back", {{0, two, {status, read}}});
  Play("unknown function: ends at the silence",
       {{0, unknown, {}}, {3.9, {}, {}}, {4.0, {}, {unknown}}, {10, {}, {}}});
  Play("unknown function: a new byte after the silence starts a new frame",
       {{0, unknown, {}}, {5, {0x01}, {unknown}}, {9.5, {}, {Bytes{0x01}}}});
  Play("bad checksum at full length: more bytes join it until the silence",
       {{0, bad, {}}, {1, status, {}}, {4.5, {}, {}}, {5.0, {}, {bad_then_status}}});
  Play("a request cut short waits the grace time, not just the silence",
       {{0, head, {}}, {10, {}, {}}, {19.9, {}, {}}, {20, {}, {head}}, {30, status, {status}}});
  Play("a request cut short, then a new one after the grace",
       {{0, head, {}}, {25, status, {head, status}}});
}

TEST(RequestFramer, DeadlineAndReset) {
  RequestFramer framer(2.0);
  EXPECT_FALSE(framer.Deadline());
  framer.Feed(Bytes{0x01, 0x2B}, 10.0);
  ASSERT_TRUE(framer.Deadline());
  EXPECT_DOUBLE_EQ(*framer.Deadline(), 12.0);
  framer.Feed(Bytes{0x01, 0x03}, 11.0);  // now reads as "01 2B 01 03": unknown function still
  EXPECT_DOUBLE_EQ(*framer.Deadline(), 13.0);
  framer.Reset();
  EXPECT_FALSE(framer.Deadline());
  EXPECT_FALSE(framer.Expire(100.0));
}

TEST(RequestFramer, EndlessGarbageIsCutAtTheLargestFrame) {
  RequestFramer framer(4.0);
  const Bytes noise(600, 0x55);
  const auto frames = framer.Feed(noise, 0.0);
  ASSERT_EQ(frames.size(), 2U);
  EXPECT_EQ(frames[0].size(), 256U);
  EXPECT_EQ(frames[1].size(), 256U);
  const auto rest = framer.Expire(10.0);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->size(), 88U);
}

}  // namespace
}  // namespace zornik::sim
