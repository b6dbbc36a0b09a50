// The receiver thread on a pseudo-terminal: the test plays the device on the master side and
// records what the receiver reports.
#include <gtest/gtest.h>
#include <pthread.h>
#include <termios.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "protocol/Frames.h"
#include "serial/SerialPort.h"
#include "serial/SerialPortPosix.h"
#include "serial/Unit2.h"
#include "tests/serial/pty_line.h"
#include "tests/serial/receiver_cases.h"
#include "tests/serial/recording_events.h"

namespace zornik {
namespace {

using test::Bytes;
using namespace std::chrono_literals;
namespace cases = receiver_cases;

constexpr int kPortIndex = 2;   // COM3
constexpr auto kPatience = 5s;  // longest wait for something that should happen at once

using test::Event;
using test::RegistersEvent;
using test::ReturnsWithin;
using test::ScanAnswerEvent;
using test::StatusEvent;

// Records the reports in order; remembers the CPU clock of the receiver thread.
class RecordingEvents : public test::ReportRecorder {
 public:
  std::optional<clockid_t> ReceiverClock() const {
    const std::lock_guard lock(mutex_);
    return receiverClock_;
  }

 protected:
  bool NoteReceiverThread() const override {
    clockid_t clock{};
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) {
      return false;
    }
    receiverClock_ = clock;
    return true;
  }

 private:
  mutable std::optional<clockid_t> receiverClock_;
};

double CpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

class ReceiverOnPty : public testing::Test {
 protected:
  ReceiverOnPty() {
    folder_.Link(kPortIndex, line_.TerminalPath());
    if (port_.OpenPort(kPortIndex, 3) != OpenResult::kOpened) {
      throw std::runtime_error("the test line did not open");
    }
  }
  ~ReceiverOnPty() override {
    ReturnsWithin(
        10s, [this] { receiver_.StopReceiver(); }, "StopReceiver");
    port_.ClosePort();
  }

  void Start() { ASSERT_TRUE(receiver_.Resume()); }

  // Waits until the receiver has read `total` bytes since it started.
  void WaitUntilRead(std::uint64_t total) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (receiver_.BytesReceived() < total && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(receiver_.BytesReceived(), total);
  }

  // The device sends `bytes` and the test waits until the receiver has read them.
  void DeviceSends(const Bytes& bytes) {
    const std::uint64_t target = receiver_.BytesReceived() + bytes.size();
    line_.Write(bytes);
    WaitUntilRead(target);
  }

  // The monitor sends a request; the device takes it off the line.
  template <typename Frame>
  void MonitorSends(Frame frame) {
    ASSERT_TRUE(port_.SendFrame(frame.data(), frame.size()));
    ASSERT_EQ(line_.Read(frame.size()).size(), frame.size());
  }

  test::PortFolder folder_;
  test::PtyLine line_;
  SerialPort port_;
  RecordingEvents events_;
  std::function<void()> beforeRead_;  // the test's seam between wait and read; set before Start
  SecondProcess receiver_{port_, events_, ReceiverSeams{[this] {
                            if (beforeRead_) {
                              beforeRead_();
                            }
                          }}};
};

TEST_F(ReceiverOnPty, RepliesInOnePieceAreReported) {
  Start();
  MonitorSends(BuildStatusQuery(1));
  line_.Write(cases::kStatusLoadOn);
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x01}}));
  MonitorSends(BuildRegisterRead(1));
  line_.Write(cases::kRegisters);
  EXPECT_EQ(events_.WaitFor(2),
            (std::vector<Event>{StatusEvent{0x01}, RegistersEvent{cases::RegistersState()}}));
}

TEST_F(ReceiverOnPty, SplitRepliesAreReportedWhenTheirLastByteIsIn) {
  Start();
  const Bytes& status = cases::kStatusLoadOff;
  DeviceSends(cases::Slice(status, 0, 3));
  line_.Write(cases::Slice(status, 3, 2));
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x00}}));

  // A register reply whose first five bytes come alone, then the rest byte by byte.
  const Bytes& registers = cases::kRegisters;
  DeviceSends(cases::Slice(registers, 0, 5));
  for (std::size_t i = 5; i + 1 < registers.size(); ++i) {
    DeviceSends({registers[i]});
  }
  EXPECT_EQ(events_.Events().size(), 1U);
  line_.Write({registers.back()});
  EXPECT_EQ(events_.WaitFor(2),
            (std::vector<Event>{StatusEvent{0x00}, RegistersEvent{cases::RegistersState()}}));
}

TEST_F(ReceiverOnPty, ScanAnswersGiveTheAddressesTheyCarry) {
  events_.scanning = true;
  Start();
  MonitorSends(BuildStatusQuery(11));
  DeviceSends(cases::kStatusGarbled);  // dropped whole: the next answer still counts
  MonitorSends(BuildStatusQuery(12));
  line_.Write(cases::kStatusFrom12);
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{ScanAnswerEvent{12}}));
  DeviceSends(cases::kStatusFrom247);  // an answer from elsewhere counts as well
  EXPECT_EQ(events_.WaitFor(2), (std::vector<Event>{ScanAnswerEvent{12}, ScanAnswerEvent{247}}));
  // A late answer and the next one held back by the adapter come in one read: both count.
  line_.Write(cases::Join({cases::kStatusFrom12, cases::kStatusFrom247}));
  EXPECT_EQ(events_.WaitFor(4), (std::vector<Event>{ScanAnswerEvent{12}, ScanAnswerEvent{247},
                                                    ScanAnswerEvent{12}, ScanAnswerEvent{247}}));
}

// Joined and noisy pieces: what is no reply reports nothing, and the next request starts afresh.
TEST_F(ReceiverOnPty, JoinedAndNoisyPiecesReportNothingAndDoNotSpoilTheNextReply) {
  Start();
  MonitorSends(BuildStatusQuery(1));
  DeviceSends(cases::Join({cases::kStatusLoadOn, {0x00}}));  // six bytes in one read
  MonitorSends(BuildStatusQuery(1));
  DeviceSends(cases::Filler(37));  // noise the length of a register reply
  DeviceSends(cases::Filler(3));
  MonitorSends(BuildRegisterRead(1));
  line_.Write(cases::kRegisters);
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{RegistersEvent{cases::RegistersState()}}));
}

// The acknowledgement of a write comes back unasked-for; the status reply to the next request
// is recognised all the same, at once.
TEST_F(ReceiverOnPty, WriteAcknowledgementThenStatusReplyIsRecognisedAtOnce) {
  Start();
  const auto write = BuildRegisterWrite(1, kRegCapacity, 4);
  MonitorSends(write);
  DeviceSends(cases::kWriteAck);
  MonitorSends(BuildStatusQuery(1));
  line_.Write(cases::kStatusLoadOn);
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x01}}));
}

// A request's purge that lands between the receiver's wait and its read leaves nothing to read.
// That is "nothing yet", not a lost line: the receiver waits again at once, so the answers to the
// requests that follow, 30 ms apart as in a bus scan, are all taken in (each request's purge
// would throw away an answer left unread).
TEST_F(ReceiverOnPty, PurgeBetweenWaitAndReadLosesNothing) {
  std::atomic<bool> purged{false};
  beforeRead_ = [this, &purged] {
    if (!purged.exchange(true)) {
      tcflush(PortDescriptor(port_), TCIFLUSH);
    }
  };
  events_.scanning = true;
  Start();
  line_.Write(cases::kStatusFrom12);  // taken away by the purge
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!purged && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(purged);

  std::vector<Event> expected;
  for (std::uint8_t address = 1; address <= 6; ++address) {
    MonitorSends(BuildStatusQuery(address));
    Bytes answer = {address, 0x07, 0x01, 0x00, 0x00};
    PutCrc(answer.data(), answer.size());
    line_.Write(answer);
    expected.emplace_back(ScanAnswerEvent{address});
    std::this_thread::sleep_for(30ms);  // the scan's pace
  }
  EXPECT_EQ(events_.WaitFor(expected.size()), expected);
  EXPECT_FALSE(port_.LineLost());
}

// An unplugged adapter: the port hangs up for good. The receiver marks the line lost, reports it
// once and parks: it does not spin, and it still stops at once.
TEST_F(ReceiverOnPty, UnpluggedLineIsReportedLostAndNeitherSpinsNorDelaysTheStop) {
  Start();
  DeviceSends(cases::kStatusLoadOn);  // a first pass tells the receiver's CPU clock
  ASSERT_EQ(events_.WaitFor(1).size(), 1U);
  const std::optional<clockid_t> clock = events_.ReceiverClock();
  ASSERT_TRUE(clock.has_value());

  line_.CloseFarEnd();
  const double cpuBefore = CpuSeconds(*clock);
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);  // the measuring window
  const double cpu = CpuSeconds(*clock) - cpuBefore;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
  EXPECT_LT(cpu, 0.01 * wall) << "the receiver used " << cpu << " s of CPU in " << wall << " s";
  EXPECT_TRUE(port_.LineLost());
  EXPECT_EQ(events_.Events(), (std::vector<Event>{StatusEvent{0x01}, test::LineLostEvent{}}));

  auto query = BuildStatusQuery(1);
  EXPECT_FALSE(port_.SendFrame(query.data(), query.size()));
  ReturnsWithin(
      2s, [this] { receiver_.StopReceiver(); }, "StopReceiver after unplugging");
}

TEST_F(ReceiverOnPty, StopReceiverReturnsWithNoTraffic) {
  Start();
  ReturnsWithin(
      2s, [this] { receiver_.StopReceiver(); }, "StopReceiver");
  // Once stopped, the receiver reads nothing more and does not start again.
  line_.Write(cases::kStatusLoadOn);
  EXPECT_FALSE(receiver_.Resume());
  EXPECT_EQ(receiver_.BytesReceived(), 0U);
  EXPECT_TRUE(events_.Events().empty());
}

TEST_F(ReceiverOnPty, ResumeTwiceRunsOneLoop) {
  Start();
  EXPECT_TRUE(receiver_.Resume());
  DeviceSends(cases::kStatusLoadOn);
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x01}}));
}

TEST(ReceiverLife, StopsWhetherOrNotItRan) {
  SerialPort closedPort;
  RecordingEvents events;
  {
    SecondProcess neverResumed(closedPort, events);
    neverResumed.StopReceiver();
    EXPECT_FALSE(neverResumed.Resume());
  }
  {
    SecondProcess onNoPort(closedPort, events);  // the loop only waits for its wake-up
    ASSERT_TRUE(onNoPort.Resume());
    ReturnsWithin(
        2s, [&] { onNoPort.StopReceiver(); }, "StopReceiver on no port");
    onNoPort.StopReceiver();
  }
  {
    SecondProcess leftRunning(closedPort, events);
    ASSERT_TRUE(leftRunning.Resume());
    // its destructor stops it
  }
  EXPECT_TRUE(events.Events().empty());
}

}  // namespace
}  // namespace zornik
