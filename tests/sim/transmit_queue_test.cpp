#include "tools/sim/TransmitQueue.h"

#include <gtest/gtest.h>

#include <vector>

#include "SimFrames.h"

namespace zornik::sim {
namespace {

using simtest::Hex;

LineWrite Write(double atMs, std::size_t size, TraceKind trace = TraceKind::kSent) {
  LineWrite w;
  w.atMs = atMs;
  w.bytes.assign(size, 0x5A);
  w.trace = trace;
  w.traced = w.bytes;
  return w;
}

// A reply is taken whole or not at all: it must fit beside what is held, and an empty buffer
// takes any reply.
TEST(TransmitQueue, TakesWhatFitsAndNothingElse) {
  constexpr std::size_t kCap = TransmitQueue::kCapacity;
  struct Case {
    const char* name;
    std::size_t held;                // bytes already in the buffer (one write)
    std::vector<std::size_t> reply;  // sizes of the reply's writes
    bool taken;
  };
  const Case cases[] = {
      {"an empty buffer takes a reply", 0, {37}, true},
      {"an empty buffer takes even more than it holds", 0, {kCap + 1}, true},
      {"up to the last byte", kCap - 45, {8, 37}, true},
      {"one byte too many", kCap - 44, {8, 37}, false},
      {"a full buffer takes nothing", kCap, {5}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransmitQueue q;
    if (c.held > 0) {
      ASSERT_TRUE(q.Offer(std::vector<LineWrite>{Write(0, c.held)}));
    }
    std::vector<LineWrite> reply;
    std::size_t size = 0;
    for (const std::size_t n : c.reply) {
      reply.push_back(Write(0, n));
      size += n;
    }
    EXPECT_EQ(q.Offer(reply), c.taken);
    EXPECT_EQ(q.HeldBytes(), c.held + (c.taken ? size : 0));
  }
}

// Writes go in order once due; the first of them is traced once however many tries it takes,
// and the bytes the line took leave the buffer and make room.
TEST(TransmitQueue, DueWritesInOrderTracedOnce) {
  TransmitQueue q;
  LineWrite noise = Write(10, 3, TraceKind::kNoise);
  LineWrite reply = Write(14, 5);
  reply.bytes = simtest::kStatusReply;
  reply.traced = reply.bytes;
  ASSERT_TRUE(q.Offer(std::vector<LineWrite>{noise, reply}));
  EXPECT_EQ(q.NextDue(), 10.0);
  EXPECT_FALSE(q.Next(9.9).has_value());

  auto due = q.Next(10);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->bytes.size(), 3U);
  EXPECT_EQ(due->trace, TraceKind::kNoise);
  due = q.Next(10);  // the line took nothing: asked again, it is not traced again
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->trace, TraceKind::kNone);
  q.Sent(3);

  EXPECT_EQ(q.NextDue(), 14.0);
  EXPECT_FALSE(q.Next(13).has_value());
  due = q.Next(14);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->trace, TraceKind::kSent);
  EXPECT_EQ(Hex(Bytes(due->traced.begin(), due->traced.end())), "01 07 01 E3 F0");
  q.Sent(2);  // part of it
  EXPECT_EQ(q.HeldBytes(), 3U);
  due = q.Next(20);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(Hex(Bytes(due->bytes.begin(), due->bytes.end())), "01 E3 F0");
  EXPECT_EQ(due->trace, TraceKind::kNone);
  q.Sent(3);
  EXPECT_EQ(q.HeldBytes(), 0U);
  EXPECT_FALSE(q.NextDue().has_value());
  EXPECT_FALSE(q.Next(100).has_value());
}

TEST(TransmitQueue, ClearEmptiesIt) {
  TransmitQueue q;
  ASSERT_TRUE(q.Offer(std::vector<LineWrite>{Write(0, 37), Write(5, 37)}));
  ASSERT_TRUE(q.Next(0).has_value());
  q.Sent(10);
  q.Clear();
  EXPECT_EQ(q.HeldBytes(), 0U);
  EXPECT_FALSE(q.Next(100).has_value());
  ASSERT_TRUE(q.Offer(std::vector<LineWrite>{Write(0, 5)}));
  const auto due = q.Next(0);
  ASSERT_TRUE(due.has_value());
  EXPECT_EQ(due->bytes.size(), 5U);  // nothing of the write that was cleared
  EXPECT_EQ(due->trace, TraceKind::kSent);
}

}  // namespace
}  // namespace zornik::sim
