// The engine with the Win32 port and receiver on a real line, in real time, against the UPS
// simulator's core played on the device's end of the line (tests/win/line.py under Wine; linked
// COM ports on Windows). The test's thread plays the user-interface thread (TestWindow).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/PortSettings.h"
#include "monitor/LinkFlags.h"
#include "monitor/MonitorEngine.h"
#include "monitor/ReceiverOutcomes.h"
#include "monitor/ReceiverThread.h"
#include "monitor/SharedDeviceState.h"
#include "protocol/Frames.h"
#include "serial/SerialPort.h"
#include "tests/common/Hex.h"
#include "tests/monitor/TestWindow.h"
#include "tests/win/WinLine.h"
#include "tests/win/WinReceiver.h"
#include "tools/sim/RequestFramer.h"
#include "tools/sim/SimBus.h"

namespace zornik {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Hex;

constexpr int kBaudIndex = 3;  // 19200
constexpr int kBaud = 19200;

const std::vector<test::WinLink>& Links() {
  static const std::vector<test::WinLink> links = test::LinksFromEnvironment();
  return links;
}

// The simulated units on the device's end: requests are cut from the bytes as a slave on the line
// cuts them, answered by the simulator's bus, and the answers written when they are due.
class PlayedDevice {
 public:
  PlayedDevice(const std::string& com, const sim::BusConfig& config)
      : end_(com), bus_(config), framer_(sim::FrameSilenceMs(config.baud)) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PlayedDevice() {
    stop_ = true;
    thread_.join();
  }
  PlayedDevice(const PlayedDevice&) = delete;
  PlayedDevice& operator=(const PlayedDevice&) = delete;

  std::vector<Bytes> Heard() const {
    const std::lock_guard lock(mutex_);
    return heard_;
  }
  std::vector<Bytes> Answered() const {
    const std::lock_guard lock(mutex_);
    return answered_;
  }
  // The register replies (function 03, 37 bytes) with a right checksum, decoded.
  std::vector<DeviceState> RegisterReplies() const {
    std::vector<DeviceState> states;
    for (const Bytes& f : Answered()) {
      if (f.size() == kRegisterReplyLength && f[1] == kFunctionReadHoldingRegisters &&
          CrcMatches(f.data(), f.size())) {
        states.push_back(
            DecodeRegisterReply(std::span<const std::uint8_t, kRegisterReplyLength>(f.data(), 37)));
      }
    }
    return states;
  }

 private:
  double NowMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

  void Run() {
    std::deque<sim::LineWrite> due;
    while (!stop_) {
      while (!due.empty() && due.front().atMs <= NowMs()) {
        end_.Send(due.front().bytes);
        if (due.front().trace == sim::TraceKind::kSent) {
          const std::lock_guard lock(mutex_);
          answered_.push_back(due.front().traced);
        }
        due.pop_front();
      }
      const Bytes got = end_.ReceiveFor(2ms);
      const double now = NowMs();
      std::vector<Bytes> frames = framer_.Feed(got, now);
      if (auto last = framer_.Expire(now)) {
        frames.push_back(std::move(*last));
      }
      for (const Bytes& frame : frames) {
        {
          const std::lock_guard lock(mutex_);
          heard_.push_back(frame);
        }
        for (sim::LineWrite& w : bus_.OnRequest(frame, now)) {
          due.push_back(std::move(w));
        }
      }
    }
  }

  test::ComEnd end_;
  sim::SimBus bus_;
  sim::RequestFramer framer_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Bytes> heard_;
  std::vector<Bytes> answered_;
  std::thread thread_;
};

sim::BusConfig UnitsAt(std::vector<std::uint8_t> units) {
  sim::BusConfig config;
  config.units = std::move(units);
  config.speed = 0.0;  // frozen: every register reply carries the same values
  config.baud = kBaud;
  return config;
}

// Passes everything to the real port and keeps the frames that went out.
class RecordingPort : public FramePort {
 public:
  explicit RecordingPort(SerialPort& port) : port_(port) {}
  OpenResult OpenPort(int portIndex, int baudIndex) override {
    return port_.OpenPort(portIndex, baudIndex);
  }
  bool IsOpen() const override { return port_.IsOpen(); }
  void ApplyBaudRate(int baudIndex) override { port_.ApplyBaudRate(baudIndex); }
  bool SendFrame(std::uint8_t* frame, std::size_t length) override {
    const bool taken = port_.SendFrame(frame, length);
    if (taken) {
      sent.emplace_back(frame, frame + length);
    }
    return taken;
  }
  bool LineLost() const override { return port_.LineLost(); }
  void ClosePort() override { port_.ClosePort(); }

  std::vector<Bytes> sent;

 private:
  SerialPort& port_;
};

class RecordedMessages : public MessageSink {
 public:
  void ShowMessage(const std::string& text) override { shown.push_back(text); }
  std::vector<std::string> shown;
};

// The engine with the real port, receiver and pauses.
struct Rig {
  explicit Rig(const test::WinLink& link) : settings{link.portIndex, kBaudIndex} {
    window.SetTick([this] { engine.Timer1Timer(); });
  }
  ~Rig() {
    test::ReturnsWithin(
        5s, [this] { engine.FormClose(); }, "closing the main window");
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  void Choose(const std::string& text) { engine.TreeView1Click(&text); }

  RecordedMessages messages;
  LinkFlags flags;
  SharedDeviceState device;
  PortSettings settings;
  SerialPort serial;
  RecordingPort port{serial};
  test::TestWindow window;
  test::RealClock clock;
  ReceiverOutcomes outcomes{flags, device, window};
  ReceiverThread receiver{serial, outcomes};
  MonitorEngine engine{
      {flags, device, settings, port, receiver, window, window, window, clock, messages}};
};

class EngineOnLine : public testing::Test {
 protected:
  void SetUp() override {
    if (Links().empty()) {
      GTEST_SKIP() << "needs a line: run under tests/win/line.py, or set ZORNIK_WIN_LINKS to a "
                      "pair of linked COM ports";
    }
  }
};

TEST_F(EngineOnLine, ScanListsExactlyThePlayedUnitsAndPollFollowsTheChosenOne) {
  PlayedDevice device(Links()[0].device, UnitsAt({1, 5, 247}));
  Rig r(Links()[0]);

  r.engine.Button1Click();
  EXPECT_TRUE(r.messages.shown.empty());
  EXPECT_TRUE(r.flags.PortOpen);
  EXPECT_FALSE(r.flags.Scanning);
  ASSERT_TRUE(r.window.RunUntil([&] { return r.window.entries.size() >= 3; }, 3s))
      << r.window.entries.size() << " entries";
  EXPECT_EQ(r.window.entries, (std::vector<std::string>{"1", "5", "247"}));
  EXPECT_TRUE(r.window.captions.empty());

  // The engine sent the status query to 1..247 in order, each once, checksums in place.
  ASSERT_EQ(r.port.sent.size(), 247U);
  std::vector<Bytes> queries;
  for (std::size_t i = 0; i < 247; ++i) {
    Bytes expected = {static_cast<std::uint8_t>(i + 1), 0x07, 0, 0};
    PutCrc(expected.data(), expected.size());
    ASSERT_EQ(Hex(r.port.sent[i]), Hex(expected)) << "request " << i;
    queries.push_back(expected);
  }
  EXPECT_EQ(Hex(queries.front()), "01 07 41 E2");
  EXPECT_EQ(Hex(queries.back()), "F7 07 06 42");
  // The device heard them in that order, whole. (A pseudo-terminal gives a frame to the far end
  // only when the harness reads it; a purge before the next send drops a frame the harness has
  // not read yet, so a starved machine may lose a few here.)
  // Unit 247 answered, so the device has heard the last query already.
  const std::vector<Bytes> heard = device.Heard();
  std::size_t next = 0;
  for (const Bytes& frame : heard) {
    while (next < queries.size() && queries[next] != frame) {
      ++next;
    }
    ASSERT_LT(next, queries.size()) << "heard out of order or damaged: " << Hex(frame);
    ++next;
  }
  std::printf("[figure] scan: the device heard %zu of the 247 queries\n", heard.size());
  EXPECT_GE(heard.size(), 200U);
  EXPECT_EQ(device.Answered().size(), 3U);

  // The chosen unit is polled: status query and register read alternately, and the device state
  // becomes what the unit reported.
  r.Choose("5");
  const std::size_t before = device.Heard().size();
  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        const auto replies = device.RegisterReplies();
        return !replies.empty() && r.device.Copy() == replies.back() &&
               device.Heard().size() >= before + 4 && r.flags.Online;
      },
      5s))
      << "heard " << device.Heard().size() - before << " poll requests";
  EXPECT_FALSE(r.window.captions.empty());
  const std::vector<Bytes> polledAll = device.Heard();
  const std::vector<Bytes> polled(polledAll.begin() + static_cast<long>(before), polledAll.end());
  for (std::size_t i = 0; i < polled.size(); ++i) {
    EXPECT_EQ(Hex(polled[i]), i % 2 == 0 ? "05 07 43 22" : "05 03 00 00 00 10 45 82")
        << "poll request " << i;
  }
}

// A setting write: the device acknowledges it (8 bytes nobody waits for); the poll goes on and
// the next register reply, recognised at once, carries the new value.
TEST_F(EngineOnLine, SettingWriteIsAcknowledgedAndThePollGoesOn) {
  PlayedDevice device(Links()[0].device, UnitsAt({5}));
  Rig r(Links()[0]);
  ASSERT_EQ(r.port.OpenPort(r.settings.PortIndex, r.settings.BaudIndex), OpenResult::kOpened);
  r.flags.PortOpen = true;
  r.receiver.Start();
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        const auto replies = device.RegisterReplies();
        return !replies.empty() && r.device.Copy() == replies.back();
      },
      5s));

  const DeviceState before = r.device.Copy();
  const std::size_t heardBefore = device.Heard().size();
  const std::size_t answeredBefore = device.Answered().size();
  r.engine.RadioGroup3Click(before.BuzzerMode == 0 ? 1 : 0);
  EXPECT_TRUE(r.window.Enabled());
  const std::uint8_t wanted = before.BuzzerMode == 0 ? 1 : 0;

  ASSERT_TRUE(r.window.RunUntil(
      [&] {
        const auto replies = device.RegisterReplies();
        return device.Answered().size() > answeredBefore + 1 && !replies.empty() &&
               replies.back().BuzzerMode == wanted && r.device.Copy() == replies.back();
      },
      4s));
  const std::vector<Bytes> heard = device.Heard();
  Bytes write = {5, 0x10, 0x00, 0x0C, 0x00, 0x01, 0x02, 0x00, wanted, 0, 0};
  PutCrc(write.data(), write.size());
  EXPECT_EQ(Hex(heard[heardBefore]), Hex(write));
  const std::vector<Bytes> answered = device.Answered();
  EXPECT_EQ(answered[answeredBefore].size(), 8U) << "the acknowledgement of the write";
  EXPECT_TRUE(r.flags.Online);
}

// The adapter is pulled out while the poll runs: the engine goes on ticking without hanging, the
// device is shown offline, the lost line is closed (the poll then tries it again once a second),
// and closing the window returns at once.
TEST_F(EngineOnLine, UnpluggedAdapterLeavesTheWindowResponsive) {
  if (Links().size() < 2 || !test::LineControl::Available()) {
    GTEST_SKIP() << "needs a second line and the control port";
  }
  const test::WinLink& link = Links().back();
  auto device = std::make_unique<PlayedDevice>(link.device, UnitsAt({5}));
  Rig r(link);
  ASSERT_EQ(r.port.OpenPort(r.settings.PortIndex, r.settings.BaudIndex), OpenResult::kOpened);
  r.flags.PortOpen = true;
  r.receiver.Start();
  r.Choose("5");
  ASSERT_TRUE(r.window.RunUntil([&] { return r.flags.Online.load(); }, 5s))
      << "heard " << device->Heard().size() << ", answered " << device->Answered().size();

  test::LineControl control;
  ASSERT_TRUE(control.Hangup(Links().size() - 1));
  const std::size_t ticksBefore = r.window.ticks.size();
  const auto tickStart = std::chrono::steady_clock::now();
  r.window.RunFor(2s);
  const std::size_t ticks = r.window.ticks.size() - ticksBefore;
  EXPECT_GE(ticks, 2U) << "the poll stopped ticking";
  auto query = BuildStatusQuery(5);
  const auto sendStart = std::chrono::steady_clock::now();
  const bool sent = r.port.SendFrame(query.data(), query.size());
  std::printf(
      "[figure] a send on the unplugged port (%s): %s after %.1f ms\n", test::LineMode().c_str(),
      sent ? "taken" : "refused",
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sendStart)
          .count());
  std::printf("[figure] unplugged (%s): %zu poll ticks in %.2f s, Online %s\n",
              test::LineMode().c_str(), ticks,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - tickStart).count(),
              r.flags.Online ? "still set" : "cleared");
  EXPECT_FALSE(r.flags.Online) << "a device behind a pulled adapter shown as answering";
  EXPECT_FALSE(r.flags.PortOpen) << "the lost line is closed, to be opened again";
  const auto start = std::chrono::steady_clock::now();
  test::ReturnsWithin(
      3s, [&] { r.engine.FormClose(); }, "closing the main window after unplugging");
  std::printf(
      "[figure] closing the window with the adapter gone (%s): %.1f ms\n", test::LineMode().c_str(),
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
}

}  // namespace
}  // namespace zornik
