// The engine, the real serial port and the receiver thread when the line fails, against zornik-sim
// on a pseudo-terminal in real time: the far end closing (an adapter pulled out) and a new line
// behind the same COM number (the adapter plugged in again), output that does not drain (a stuck
// adapter), and a rescan that starts right after a status query. Waits are for conditions, with
// deadlines; the limits on time are the rules' own with room for a loaded machine.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <termios.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "serial/SerialPortPosix.h"
#include "tests/common/SimHarness.h"
#include "tests/monitor/LiveRig.h"

namespace zornik::test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using Ms = std::chrono::duration<double, std::milli>;

// Room on top of a rule's own time, for a loaded machine and the sanitizers.
constexpr auto kSlack = 250ms;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The rig with every tick timed: how long each held the window's thread.
struct TimedTicks {
  explicit TimedTicks(LiveRig& r) {
    r.window.SetTick([this, &r] {
      const auto start = SteadyClock::now();
      r.engine.Timer1Timer();
      longest = std::max(longest, SteadyClock::now() - start);
    });
  }
  SteadyClock::duration longest{};
};

std::unique_ptr<SimHarness> ServeDevice5(const std::string& com) {
  auto sim = std::make_unique<SimHarness>(
      std::vector<std::string>{"--link", com, "--unit", "5", "--speed", "0"});
  EXPECT_FALSE(sim->Path().empty()) << "the simulator did not start: " << sim->Stderr();
  return sim;
}

// The far end closes while the device is polled: Online falls within one poll period, nothing
// spins, no tick holds the window's thread longer than a frame needs; then a new line appears
// behind the same COM number and the poll takes it up without a click.
TEST(LiveLink, PulledAdapterShowsOfflineAndAReturningOneIsTakenUpAgain) {
  LiveRig r(120);  // above the fixed table: once the link is gone, COM120 names no device
  TimedTicks timed(r);
  auto sim = ServeDevice5("COM120");
  r.engine.Button1Click();
  ASSERT_TRUE(r.window.RunUntil([&] { return !r.window.entries.empty(); }, 3s));
  ASSERT_EQ(r.window.entries, std::vector<std::string>{"5"});
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s));

  sim->Stop();  // the far end closes, and the link goes with it
  const auto closed = SteadyClock::now();
  ASSERT_TRUE(r.window.RunUntil([&] { return !r.flags.Online; }, TestWindow::kPeriod + kSlack));
  const Ms offline = SteadyClock::now() - closed;
  ASSERT_TRUE(r.window.RunUntil([&] { return !r.flags.PortOpen; }, TestWindow::kPeriod + kSlack));
  EXPECT_FALSE(r.receiver.Started());

  const double cpuBefore = CpuSeconds();
  const auto wallBefore = SteadyClock::now();
  r.window.RunFor(2s);  // the poll tries the missing port again, once a second
  const double cpuShare = (CpuSeconds() - cpuBefore) /
                          std::chrono::duration<double>(SteadyClock::now() - wallBefore).count();
  EXPECT_LT(cpuShare, 0.05) << "a dead line costs " << cpuShare * 100 << " % of a core";
  EXPECT_FALSE(r.flags.Online);
  EXPECT_TRUE(r.messages.shown.empty()) << "the poll's tries are silent";

  sim = ServeDevice5("COM120");  // plugged in again: a new line behind the same COM number
  const auto back = SteadyClock::now();
  ASSERT_TRUE(
      r.window.RunUntil([&] { return r.flags.Online.load(); }, 1s + TestWindow::kPeriod + kSlack));
  const Ms online = SteadyClock::now() - back;
  EXPECT_TRUE(r.flags.PortOpen);
  EXPECT_EQ(r.receiver.Starts(), 2);
  const std::uint64_t read = r.receiver.BytesReceived();
  ASSERT_TRUE(r.window.RunUntil([&] { return r.receiver.BytesReceived() >= read + 37; }, 3s))
      << "the poll goes on";
  EXPECT_LT(timed.longest, SendLimit(8, 9600) + kSlack);
  std::printf(
      "[figure] far end closed -> Online false: %.1f ms; line back -> Online: %.1f ms; "
      "longest tick %.1f ms; CPU while the line was gone %.2f %%\n",
      offline.count(), online.count(), Ms(timed.longest).count(), cpuShare * 100);
}

// Output that does not drain (a stuck adapter, here the line's output held): no send holds the
// window's thread beyond its limit, the device shows offline, and the poll goes on once the
// output moves again.
TEST(LiveLink, StuckOutputShowsOfflineWithoutHoldingTheWindow) {
  LiveRig r(121);
  TimedTicks timed(r);
  auto sim = ServeDevice5("COM121");
  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s));

  ASSERT_EQ(tcflow(PortDescriptor(r.port), TCOOFF), 0);
  const auto held = SteadyClock::now();
  ASSERT_TRUE(r.window.RunUntil([&] { return !r.flags.Online; }, 2 * TestWindow::kPeriod + kSlack));
  const Ms offline = SteadyClock::now() - held;
  timed.longest = {};
  r.window.RunFor(1500ms);
  EXPECT_FALSE(r.flags.Online);
  EXPECT_TRUE(r.flags.PortOpen) << "a stuck line is not a lost one";
  const auto longestHeld = timed.longest;
  EXPECT_LT(longestHeld, SendLimit(8, 9600) + kSlack);

  ASSERT_EQ(tcflow(PortDescriptor(r.port), TCOON), 0);
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 2s));
  std::printf(
      "[figure] output held -> Online false: %.1f ms; longest tick while held %.1f ms "
      "(limit %lld ms)\n",
      offline.count(), Ms(longestHeld).count(), static_cast<long long>(SendLimit(8, 9600).count()));
}

// A setting write on a stuck line: the write runs out of time, the device shows offline within one
// poll period of the click (at once, in fact), the poll goes on, and the device is back once the
// output moves again, without a click.
TEST(LiveLink, WriteOnAStuckLineShowsOfflineAndThePollGoesOn) {
  LiveRig r(122);
  auto sim = ServeDevice5("COM122");
  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s));

  ASSERT_EQ(tcflow(PortDescriptor(r.port), TCOOFF), 0);
  const auto clicked = SteadyClock::now();
  r.engine.UpDown1Click(true);
  const Ms held = SteadyClock::now() - clicked;
  ASSERT_TRUE(r.window.RunUntil([&] { return !r.flags.Online; }, TestWindow::kPeriod));
  const Ms offline = SteadyClock::now() - clicked;
  EXPECT_TRUE(r.window.Enabled()) << "the poll goes on after the refused write";
  EXPECT_LT(held, SendLimit(11, 9600) + kSlack);
  r.window.RunFor(1s);
  EXPECT_FALSE(r.flags.Online);

  ASSERT_EQ(tcflow(PortDescriptor(r.port), TCOON), 0);
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 2s));
  std::printf("[figure] stuck write held the window %.1f ms; click -> Online false: %.1f ms\n",
              held.count(), offline.count());
}

// Each reply comes in before its tick has finished (a fast device, or the window's thread held up
// right after the send, held here through a seam until the reply is in): still one request per
// tick, alternating, and the device never shows offline between ticks.
TEST(LiveLink, ReplyBeforeTheTickEndsGivesOneRequestPerTick) {
  LiveRig r(123);
  auto sim = ServeDevice5("COM123");
  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");
  r.timedPort.afterSend = [&] {
    const bool registersDue = r.flags.RegistersDue;
    const auto deadline = SteadyClock::now() + 200ms;  // held until the reply has turned the flags
    while (r.flags.RegistersDue == registersDue && SteadyClock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
  };
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s));
  const std::size_t ticksBefore = r.window.ticks.size();
  const std::size_t sendsBefore = r.timedPort.sends.size();
  bool dropped = false;
  r.window.RunUntil(
      [&] {
        dropped = dropped || !r.flags.Online;
        return r.window.ticks.size() >= ticksBefore + 8;
      },
      8s);
  EXPECT_FALSE(dropped);
  const std::size_t ticks = r.window.ticks.size() - ticksBefore;
  EXPECT_EQ(r.timedPort.sends.size() - sendsBefore, ticks);
  for (std::size_t i = sendsBefore + 1; i < r.timedPort.sends.size(); ++i) {
    EXPECT_NE(r.timedPort.sends[i].frame[1], r.timedPort.sends[i - 1].frame[1]) << "request " << i;
  }
}

// A rescan pressed right after a tick sent the status query: the late reply is a poll reply, and
// the device is listed once.
TEST(LiveLink, RescanRightAfterAStatusQueryListsTheDeviceOnce) {
  LiveRig r(122);
  auto sim = ServeDevice5("COM122");
  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 3s));
  bool rescanned = false;
  r.window.SetTick([&] {
    r.engine.Timer1Timer();
    if (!rescanned && !r.timedPort.sends.empty() && r.timedPort.sends.back().frame[1] == 0x07) {
      rescanned = true;
      r.engine.Button1Click();  // the operator's click, handled right after the tick
    }
  });
  ASSERT_TRUE(r.window.RunUntil([&] { return rescanned; }, 3s));
  r.window.RunFor(500ms);  // answers still on their way
  EXPECT_EQ(r.window.entries, std::vector<std::string>{"5"});
}

}  // namespace
}  // namespace zornik::test
