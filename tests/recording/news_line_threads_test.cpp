// The news line told from another thread (the receiver's) while the reading thread drains: every
// item is heard once, in the order it was told, with its own moment.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "recording/NewsLine.h"

namespace zornik::test {
namespace {

class CountingClock : public JournalClock {
 public:
  std::int64_t SteadyMs() override { return ++ticks_; }
  std::int64_t UtcMs() override { return 1'800'000'000'000; }
  int OffsetMinutes(std::int64_t) override { return 0; }

 private:
  std::atomic<std::int64_t> ticks_{0};
};

class Tally : public NewsReader {
 public:
  std::vector<std::uint8_t> bits;
  std::int64_t lastMs = 0;
  bool inOrder = true;
  void Heard(const News& news) override {
    if (news.What != NewsKind::kRegisters) {
      return;
    }
    inOrder = inOrder && news.SteadyMs > lastMs;
    lastMs = news.SteadyMs;
    bits.push_back(news.State.StatusBits);
  }
  void Tick(std::int64_t, std::int64_t) override {}
};

TEST(NewsLineThreads, EveryItemOnceInOrder) {
  CountingClock clock;
  NewsLine line(clock);
  Tally tally;
  line.Add(tally);
  constexpr int kItems = 20'000;
  std::atomic<bool> done{false};
  std::thread receiver([&] {
    DeviceState state;
    for (int i = 0; i < kItems; ++i) {
      state.StatusBits = static_cast<std::uint8_t>(i);
      line.Tell(News::Registers(state));
    }
    done = true;
  });
  while (!done) {
    line.Drain();
  }
  receiver.join();
  line.Drain();
  ASSERT_EQ(tally.bits.size(), static_cast<std::size_t>(kItems));
  EXPECT_TRUE(tally.inOrder);
  for (int i = 0; i < kItems; ++i) {
    ASSERT_EQ(tally.bits[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(i));
  }
}

}  // namespace
}  // namespace zornik::test
