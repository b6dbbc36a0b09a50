// The engine with the real serial port and receiver thread against zornik-sim (or a device the
// test plays) on a pseudo-terminal, in real time. Waits are for conditions, with deadlines.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "protocol/DeviceState.h"
#include "tests/common/SimHarness.h"
#include "tests/common/WriteAll.h"
#include "tests/monitor/Line.h"
#include "tests/monitor/LiveRig.h"

namespace zornik::test {
namespace {

using namespace std::chrono_literals;

// Waits for the path of the simulator's line (its first line of output).
void WaitUntilServing(SimHarness& sim) {
  ASSERT_FALSE(sim.Path().empty()) << "the simulator did not start: " << sim.Stderr();
}

// The frames of the simulator's trace (its standard error) in `direction`, from line `fromLine`.
std::vector<TraceFrame> Frames(const SimHarness& sim, const std::string& direction,
                               std::size_t fromLine = 0) {
  auto lines = sim.StderrLines();
  lines.erase(lines.begin(), lines.begin() + static_cast<long>(std::min(fromLine, lines.size())));
  std::vector<TraceFrame> out;
  for (auto& f : ParseTrace(lines)) {
    if (f.direction == direction) {
      out.push_back(std::move(f));
    }
  }
  return out;
}

// The register replies (function 03, 37 bytes) with a right checksum, decoded.
std::vector<DeviceState> RegisterReplies(const std::vector<TraceFrame>& sent) {
  std::vector<DeviceState> states;
  for (const TraceFrame& f : sent) {
    if (f.bytes.size() == kRegisterReplyLength && f.bytes[1] == 0x03 && CrcRight(f.bytes)) {
      states.push_back(DecodeRegisterReply(
          std::span<const std::uint8_t, kRegisterReplyLength>(f.bytes.data(), 37)));
    }
  }
  return states;
}

// What a failed scan check shows: the entries, and what the simulator heard and answered when.
std::string Describe(const std::vector<std::string>& entries, const SimHarness& sim) {
  std::string text = "entries:";
  for (const std::string& e : entries) {
    text += " " + e;
  }
  const auto heard = Frames(sim, "RX");
  text += "; the simulator heard " + std::to_string(heard.size()) + " requests";
  for (const TraceFrame& f : Frames(sim, "TX")) {
    text += "; at " + std::to_string(f.ms) + " ms it answered " + Hex(f.bytes);
    for (const TraceFrame& h : heard) {
      if (h.ms >= f.ms - 100 && h.ms <= f.ms + 100) {
        text += " [" + std::to_string(h.ms) + ": " + Hex(h.bytes) + "]";
      }
    }
  }
  return text;
}

// How long the scan took, and how long its first round (the 247 requests and their pauses: the
// whole scan before the wait for late answers was added).
void PrintScanTimes(const char* what, const LiveRig& r, std::chrono::steady_clock::time_point start,
                    std::chrono::steady_clock::time_point end) {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  const auto firstRound = r.timedPort.sends.at(246).at + milliseconds(kScanPauseMs) - start;
  std::printf("%s: first round %lld ms, whole scan %lld ms, %zu requests\n", what,
              static_cast<long long>(duration_cast<milliseconds>(firstRound).count()),
              static_cast<long long>(duration_cast<milliseconds>(end - start).count()),
              r.timedPort.sends.size());
}

// ---------------------------------------------------------------------------------------------

TEST(LiveScan, ListsExactlyTheSimulatedUnits) {
  LiveRig r(7);
  SimHarness sim({"--link", "COM7", "--unit", "1", "--unit", "5", "--unit", "247", "--trace"});
  WaitUntilServing(sim);

  const auto start = std::chrono::steady_clock::now();
  r.engine.Button1Click();

  EXPECT_TRUE(r.messages.shown.empty());
  EXPECT_TRUE(r.flags.PortOpen);
  EXPECT_FALSE(r.flags.Scanning);
  EXPECT_FALSE(r.window.Enabled());
  EXPECT_EQ(r.window.position, 0);
  PrintScanTimes("9600 baud, prompt answers", r, start, std::chrono::steady_clock::now());
  // The entries come in through the hand-off once the scan has let go of the thread.
  ASSERT_TRUE(r.window.RunUntil([&] { return r.window.entries.size() >= 3; }, 3s))
      << Describe(r.window.entries, sim);
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"1", "5", "247"}))
      << Describe(r.window.entries, sim);
  EXPECT_TRUE(r.window.captions.empty());

  // On the wire: the status query to 1..247 in order, each once; three answers.
  ASSERT_TRUE(
      sim.WaitForStderr([](const std::string& l) { return l.find("RX F7 07") != l.npos; }, 2s));
  const auto asked = Frames(sim, "RX");
  ASSERT_EQ(asked.size(), 247U);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    const Bytes expected = WithCrc({static_cast<std::uint8_t>(i + 1), 0x07});
    ASSERT_EQ(Hex(asked[i].bytes), Hex(expected)) << "request " << i;
  }
  EXPECT_EQ(Hex(asked[0].bytes), "01 07 41 E2");
  EXPECT_EQ(Frames(sim, "TX").size(), 3U);
  EXPECT_EQ(r.window.entries.size(), 3U);
}

TEST(LiveScan, DeviceAnsweringWithAnotherAddressIsListedUnderIt) {
  LiveRig r(8);
  MonitorLine line(8);
  RequestCutter cutter;
  std::atomic<int> asked{0};
  line.Serve([&](const Bytes& chunk) {
    for (const Bytes& request : cutter.Feed(chunk)) {
      ++asked;
      if (request == WithCrc({9, 0x07})) {
        line.Send(WithCrc({12, 0x07, 0x01}));  // asked as 9, answers as 12
      }
    }
  });

  r.engine.Button1Click();
  ASSERT_TRUE(r.window.RunUntil([&] { return !r.window.entries.empty(); }, 3s));
  EXPECT_EQ(r.window.entries, std::vector<std::string>{"12"});
  EXPECT_TRUE(r.window.captions.empty());
  // 12 answered while 9 was asked: it is asked once more after the first round.
  EXPECT_TRUE(r.window.RunUntil([&] { return asked.load() == 248; }, 2s)) << asked.load();
}

// Unit 247 answers 40 ms late at 4800 baud, as through an adapter that holds bytes back: its
// answer comes in the wait after the last request and is listed.
TEST(LiveScan, LateAnswerToTheLastRequestIsListed) {
  LiveRig r(7, 0);
  SimHarness sim({"--link", "COM7", "--baud", "4800", "--unit", "5", "--unit", "247",
                  "--unit-delay", "247:40", "--trace"});
  WaitUntilServing(sim);
  const auto start = std::chrono::steady_clock::now();
  r.engine.Button1Click();
  PrintScanTimes("4800 baud, answers 40 ms late", r, start, std::chrono::steady_clock::now());

  EXPECT_FALSE(r.flags.Scanning);
  ASSERT_TRUE(r.window.RunUntil([&] { return r.window.entries.size() >= 2; }, 3s))
      << Describe(r.window.entries, sim);
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"5", "247"}))
      << Describe(r.window.entries, sim);
  EXPECT_FALSE(r.window.RunUntil([&] { return r.window.entries.size() > 2; }, 200ms));
}

// The first answer of unit 5 has a wrong checksum: 5 is asked once more and listed, once.
TEST(LiveScan, SpoiledAnswerIsAskedAgainAndListed) {
  LiveRig r(7);
  SimHarness sim({"--link", "COM7", "--unit", "5", "--unit", "9", "--spoil-once", "5", "--trace"});
  WaitUntilServing(sim);
  const auto start = std::chrono::steady_clock::now();
  r.engine.Button1Click();
  PrintScanTimes("9600 baud, one answer spoiled", r, start, std::chrono::steady_clock::now());

  ASSERT_TRUE(r.window.RunUntil([&] { return r.window.entries.size() >= 2; }, 3s))
      << Describe(r.window.entries, sim);
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"9", "5"}))
      << Describe(r.window.entries, sim);
  ASSERT_EQ(r.timedPort.sends.size(), 248U);
  EXPECT_EQ(Hex(r.timedPort.sends.back().frame), Hex(WithCrc({5, 0x07})));
}

// ---------------------------------------------------------------------------------------------

TEST(LivePoll, AlternatesOnceASecondEachAndTheStateFollowsTheDevice) {
  LiveRig r(7);
  SimHarness sim({"--link", "COM7", "--unit", "5", "--speed", "100", "--trace"});
  WaitUntilServing(sim);
  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");

  // The state follows the device: it equals the last register reply the simulator sent, and
  // it changes as the device does.
  std::vector<DeviceState> seen;
  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        const auto replies = RegisterReplies(Frames(sim, "TX"));
        if (!replies.empty() && r.device.Copy() == replies.back() &&
            (seen.empty() || !(seen.back() == replies.back()))) {
          seen.push_back(replies.back());
        }
        return seen.size() >= 3 && Frames(sim, "RX").size() >= 9;
      },
      10s));
  EXPECT_TRUE(r.flags.Online);
  EXPECT_FALSE(r.window.captions.empty());

  // The wire: status query and register read alternately, each once a second.
  const auto asked = Frames(sim, "RX");
  ASSERT_GE(asked.size(), 5U);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    EXPECT_EQ(Hex(asked[i].bytes), i % 2 == 0 ? "05 07 43 22" : "05 03 00 00 00 10 45 82")
        << "request " << i;
  }
  // Each 500 ms tick of Timer1 puts exactly one request on the wire, so each kind goes out once
  // a second (the spacing of the requests on a real timer is measured by the poll benchmark).
  const std::size_t ticks = r.window.ticks.size();
  EXPECT_LE(asked.size(), ticks);
  EXPECT_GE(asked.size() + 1, ticks) << "a tick sent nothing";
}

// ---------------------------------------------------------------------------------------------

struct WriteCase {
  const char* name;
  std::function<void(MonitorEngine&)> click;
  // The frame expected on the wire, from the state before the click (checksum added here).
  std::function<Bytes(const DeviceState&)> payload;
  const char* literal;  // the whole frame, when it does not depend on the device's values
  std::function<bool(const DeviceState& before, const DeviceState& reported)> reportedBack;
};

std::uint8_t Up(std::uint8_t v) {
  return static_cast<std::uint8_t>(v + 1);
}

const WriteCase kWrites[] = {
    {"capacity up", [](MonitorEngine& e) { e.UpDown1Click(true); },
     [](const DeviceState& s) {
       return Bytes{5, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, Up(s.CapacityAh)};
     },
     nullptr,
     [](const DeviceState& b, const DeviceState& r) { return r.CapacityAh == Up(b.CapacityAh); }},
    {"threshold up", [](MonitorEngine& e) { e.UpDown2Click(true); },
     [](const DeviceState& s) {
       const auto v = FloatToWire(static_cast<float>(s.LowBatteryThreshold + 0.1));
       return Bytes{5, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, v[0], v[1], v[2], v[3]};
     },
     nullptr,
     [](const DeviceState& b, const DeviceState& r) {
       return r.LowBatteryThreshold == static_cast<float>(b.LowBatteryThreshold + 0.1);
     }},
    {"battery policy: always connected", [](MonitorEngine& e) { e.RadioGroup1Click(1); }, nullptr,
     "05 10 00 0A 00 01 02 00 01 55 FA",
     [](const DeviceState&, const DeviceState& r) { return r.BatteryPolicy == 1; }},
    {"backlight: always on", [](MonitorEngine& e) { e.RadioGroup2Click(1); }, nullptr,
     "05 10 00 0B 00 01 02 00 01 54 2B",
     [](const DeviceState&, const DeviceState& r) { return r.BacklightMode == 1; }},
    {"buzzer: off", [](MonitorEngine& e) { e.RadioGroup3Click(0); }, nullptr,
     "05 10 00 0C 00 01 02 00 00 94 5C",
     [](const DeviceState&, const DeviceState& r) { return r.BuzzerMode == 0; }},
};

TEST(LiveWrites, EachWritePutsItsFrameOnTheWireAndTheDeviceReportsItBack) {
  LiveRig r(7);
  SimHarness sim({"--link", "COM7", "--unit", "5", "--speed", "0", "--trace"});
  WaitUntilServing(sim);
  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        const auto replies = RegisterReplies(Frames(sim, "TX"));
        return !replies.empty() && r.device.Copy() == replies.back();
      },
      5s));

  for (const WriteCase& c : kWrites) {
    SCOPED_TRACE(c.name);
    const DeviceState before = r.device.Copy();
    const std::size_t mark = sim.StderrLines().size();
    c.click(r.engine);
    EXPECT_TRUE(r.window.Enabled());  // the poll goes on

    std::vector<TraceFrame> writes;
    ASSERT_TRUE(r.window.RunUntil(
        [&] {
          writes.clear();
          for (auto& f : Frames(sim, "RX", mark)) {
            if (f.bytes.size() > 1 && f.bytes[1] == 0x10) {
              writes.push_back(f);
            }
          }
          return !writes.empty();
        },
        2s));
    ASSERT_EQ(writes.size(), 1U);
    if (c.literal != nullptr) {
      EXPECT_EQ(Hex(writes[0].bytes), c.literal);
    } else {
      EXPECT_EQ(Hex(writes[0].bytes), Hex(WithCrc(c.payload(before))));
    }

    // The next register reply carries the device's value, and the state takes it.
    DeviceState reported;
    ASSERT_TRUE(r.window.RunUntil(
        [&] {
          const auto replies = RegisterReplies(Frames(sim, "TX", mark));
          if (replies.empty()) {
            return false;
          }
          reported = replies.front();
          return r.device.Copy() == replies.back();
        },
        3s));
    EXPECT_TRUE(c.reportedBack(before, reported));
  }
}

// ---------------------------------------------------------------------------------------------

// A line that corrupts checksums and sprinkles stray bytes never brings a wrong value into the
// device state; once the faults stop, Online is back with the first answered request and stays.
// The test relays the monitor's line to a faulty simulator, then to a clean one.
TEST(LiveFaults, NoWrongValueAndOnlineBackWithinOnePollPeriod) {
  LiveRig r(9);
  SimHarness faulty({"--unit", "5", "--speed", "0", "--corrupt", "0.2", "--noise", "0.1", "--seed",
                     "7", "--trace"});
  SimHarness clean({"--unit", "5", "--speed", "0", "--trace"});
  WaitUntilServing(faulty);
  WaitUntilServing(clean);
  const int faultyFd = OpenRaw(faulty.Path());
  const int cleanFd = OpenRaw(clean.Path());

  MonitorLine line(9);
  std::atomic<int> target{faultyFd};
  line.Serve([&](const Bytes& chunk) { WriteAll(target.load(), chunk); });
  line.WatchOther(faultyFd, [&](const Bytes& b) { line.Send(b); });

  ASSERT_TRUE(r.OpenWithoutScan());
  r.Choose("5");

  // Faulty phase: every state seen is either the start state or the device's one (the model is
  // frozen, so all its right replies carry the same values).
  long samples = 0;
  long wrong = 0;
  auto sample = [&] {
    const DeviceState s = r.device.Copy();
    const auto replies = RegisterReplies(Frames(faulty, "TX"));
    ++samples;
    if (!(s == DeviceState{}) && (replies.empty() || !(s == replies.front()))) {
      ++wrong;
    }
  };
  auto faultsSeen = [&] {
    const auto sent = Frames(faulty, "TX");
    const long bad = std::count_if(sent.begin(), sent.end(),
                                   [](const TraceFrame& f) { return !CrcRight(f.bytes); });
    return bad >= 3 && !Frames(faulty, "NOISE").empty();
  };
  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        sample();
        return faultsSeen() && !r.flags.Online;
      },
      60s))
      << "faults not seen on the line";
  const auto replies = RegisterReplies(Frames(faulty, "TX"));
  ASSERT_FALSE(replies.empty());
  for (const DeviceState& s : replies) {
    EXPECT_EQ(s, replies.front());
  }
  EXPECT_EQ(wrong, 0) << "of " << samples << " samples";

  // The faults stop: Online is there with the first request answered by the clean device (a
  // right reply of the faulty one, still on its way when the line switched, may set it sooner).
  line.WatchOther(cleanFd, [&](const Bytes& b) { line.Send(b); });
  target = cleanFd;
  std::size_t askedWhenBack = 0;
  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        sample();
        askedWhenBack = Frames(clean, "RX").size();
        return r.flags.Online.load() && !Frames(clean, "TX").empty();
      },
      3s));
  EXPECT_EQ(askedWhenBack, 1U);

  // And stays, request after request: no flicker while the device answers.
  const std::size_t answered = Frames(clean, "TX").size();
  bool dropped = false;
  r.window.RunUntil(
      [&] {
        sample();
        dropped = dropped || !r.flags.Online;
        return Frames(clean, "TX").size() >= answered + 6;
      },
      6s);
  EXPECT_FALSE(dropped);
  EXPECT_GE(Frames(clean, "TX").size(), answered + 6);
  EXPECT_EQ(wrong, 0) << "of " << samples << " samples";
  EXPECT_EQ(r.device.Copy(), replies.front());

  line.Stop();
  close(faultyFd);
  close(cleanFd);
}

}  // namespace
}  // namespace zornik::test
