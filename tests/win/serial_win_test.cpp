// The Win32 serial layer on a real line: the port under test is one end, and the test plays the
// device on the other end (tests/win/line.py joins two pseudo-terminals under Wine; on Windows a
// pair of linked COM ports named in ZORNIK_WIN_LINKS does the same).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "protocol/Frames.h"
#include "serial/SerialPortWin32.h"
#include "serial/Unit2.h"
#include "tests/serial/receiver_cases.h"
#include "tests/win/WinLine.h"
#include "tests/win/WinReceiver.h"

namespace zornik {
namespace {

using namespace std::chrono_literals;
using test::Bytes;
using test::Event;
using test::RegistersEvent;
using test::ScanAnswerEvent;
using test::StatusEvent;
namespace cases = receiver_cases;

constexpr auto kPatience = 5s;  // longest wait for something that should happen at once

const std::vector<test::WinLink>& Links() {
  static const std::vector<test::WinLink> links = test::LinksFromEnvironment();
  return links;
}

#define REQUIRE_LINES(count)                                                                \
  if (Links().size() < (count)) {                                                           \
    GTEST_SKIP() << "needs " << (count) << " line(s): run under tests/win/line.py, or set " \
                 << "ZORNIK_WIN_LINKS to pairs of linked COM ports";                        \
  }

std::string Mode() {
  return test::LineMode();
}

// The port under test open at 19200 baud, its device end, and a receiver ready to be resumed.
class LineTest : public testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_LINES(1);
    Use(Links()[0]);
  }
  void TearDown() override {
    if (receiver_) {
      test::ReturnsWithin(
          10s, [this] { receiver_->StopReceiver(); }, "StopReceiver");
    }
    port_.ClosePort();
  }

  void Use(const test::WinLink& link) {
    link_ = link;
    device_ = std::make_unique<test::ComEnd>(link.device);
    ASSERT_EQ(port_.OpenPort(link.portIndex, 3), OpenResult::kOpened) << link.port;
    PurgeComm(PortHandle(port_), PURGE_RXCLEAR);  // what an earlier test left on the line
    receiver_ = std::make_unique<SecondProcess>(port_, events_);
  }

  void Start() { ASSERT_TRUE(receiver_->Resume()); }

  // Waits until the receiver has read `total` bytes since it started.
  void WaitUntilRead(std::uint64_t total) {
    ASSERT_TRUE(test::WaitFor([&] { return receiver_->BytesReceived() >= total; }, kPatience))
        << "the receiver read " << receiver_->BytesReceived() << " of " << total << " bytes";
    ASSERT_EQ(receiver_->BytesReceived(), total);
  }

  // The device sends `bytes` and the test waits until the receiver has read them.
  void DeviceSends(const Bytes& bytes) {
    const std::uint64_t target = receiver_->BytesReceived() + bytes.size();
    ASSERT_TRUE(device_->Send(bytes));
    WaitUntilRead(target);
  }

  // The monitor sends a request; the device takes it off the line and it must be `length` long.
  template <typename Frame>
  void MonitorSends(Frame frame) {
    ASSERT_TRUE(port_.SendFrame(frame.data(), frame.size()));
    ASSERT_EQ(device_->Receive(frame.size(), kPatience).size(), frame.size());
  }

  test::WinLink link_;
  std::unique_ptr<test::ComEnd> device_;
  SerialPort port_;
  test::RecordingEvents events_;
  std::unique_ptr<SecondProcess> receiver_;
};

// ---------------------------------------------------------------------------------------------
// Opening the port and its line settings

// Raw 8 data bits, no parity, 2 stop bits, no flow control, DTR and RTS raised.
void ExpectRaw8N2(const DCB& dcb) {
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
  EXPECT_EQ(dcb.fBinary, 1U);
  EXPECT_EQ(dcb.fParity, 0U);
  EXPECT_EQ(dcb.fOutxCtsFlow, 0U);
  EXPECT_EQ(dcb.fOutxDsrFlow, 0U);
  EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
  EXPECT_EQ(dcb.fOutX, 0U);
  EXPECT_EQ(dcb.fInX, 0U);
  EXPECT_EQ(dcb.fNull, 0U);
}

TEST_F(LineTest, OpenAppliesTheLineSettings) {
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(GetCommState(PortHandle(port_), &dcb));
  EXPECT_EQ(dcb.BaudRate, 19200U);
  ExpectRaw8N2(dcb);

  COMMTIMEOUTS timeouts{1, 1, 1, 1, 1};
  ASSERT_TRUE(GetCommTimeouts(PortHandle(port_), &timeouts));
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0U);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0U);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0U);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0U);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0U);

  DWORD mask = 0;
  ASSERT_TRUE(GetCommMask(PortHandle(port_), &mask));
  EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR));
}

// The fields the monitor sets, filled into settings that hold something else everywhere; the
// fields it leaves keep their values.
TEST(LineSettings, SetTheListedFieldsAndLeaveTheOthers) {
  DCB dcb;
  std::memset(&dcb, 0xFF, sizeof dcb);
  dcb.BaudRate = 1200;
  dcb.XonLim = 11;
  dcb.XoffLim = 22;
  dcb.XonChar = 0x31;
  dcb.XoffChar = 0x33;
  dcb.ErrorChar = 0x3F;
  dcb.EofChar = 0x1A;
  dcb.EvtChar = 0x0D;
  ApplyLineSettings(dcb, 2);
  EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
  EXPECT_EQ(dcb.BaudRate, 14400U);
  ExpectRaw8N2(dcb);
  EXPECT_EQ(dcb.fDsrSensitivity, 0U);
  EXPECT_EQ(dcb.fTXContinueOnXoff, 0U);
  EXPECT_EQ(dcb.fErrorChar, 0U);
  // Left as they were.
  EXPECT_EQ(dcb.fAbortOnError, 1U);
  EXPECT_EQ(dcb.XonLim, 11);
  EXPECT_EQ(dcb.XoffLim, 22);
  EXPECT_EQ(dcb.XonChar, 0x31);
  EXPECT_EQ(dcb.XoffChar, 0x33);
  EXPECT_EQ(dcb.ErrorChar, 0x3F);
  EXPECT_EQ(dcb.EofChar, 0x1A);
  EXPECT_EQ(dcb.EvtChar, 0x0D);

  const int rates[] = {4800, 9600, 14400, 19200};
  for (int index = 0; index < 4; ++index) {
    ApplyLineSettings(dcb, index);
    EXPECT_EQ(dcb.BaudRate, static_cast<DWORD>(rates[index])) << "index " << index;
  }
  for (const int other : {-1, 4, 7}) {
    ApplyLineSettings(dcb, other);
    EXPECT_EQ(dcb.BaudRate, 19200U) << "index " << other << " leaves the rate";
  }
}

TEST(LineSettings, PortNamesAreTheDeviceNamespaceForm) {
  EXPECT_EQ(Win32PortPath(0), "\\\\.\\COM1");
  EXPECT_EQ(Win32PortPath(11), "\\\\.\\COM12");
  EXPECT_EQ(Win32PortPath(19), "\\\\.\\COM20");
  EXPECT_EQ(Win32PortPath(254), "\\\\.\\COM255");
  EXPECT_EQ(Win32PortPath(-1), "");
}

// A rate index outside 0-3 leaves the rate; a new rate changes nothing else. (A pseudo-terminal
// under Wine cannot take 14400, which is no termios rate, so the rates used here are the
// standard ones.)
TEST_F(LineTest, ApplyBaudRateChangesOnlyTheRate) {
  HANDLE h = PortHandle(port_);
  DCB before{};
  before.DCBlength = sizeof before;
  ASSERT_TRUE(GetCommState(h, &before));
  port_.ApplyBaudRate(7);
  DCB after{};
  after.DCBlength = sizeof after;
  ASSERT_TRUE(GetCommState(h, &after));
  EXPECT_EQ(after.BaudRate, 19200U);

  port_.ApplyBaudRate(1);
  ASSERT_TRUE(GetCommState(h, &after));
  EXPECT_EQ(after.BaudRate, 9600U);
  EXPECT_EQ(after.ByteSize, before.ByteSize);
  EXPECT_EQ(after.StopBits, before.StopBits);
  EXPECT_EQ(after.Parity, before.Parity);
  EXPECT_EQ(after.fDtrControl, before.fDtrControl);
  EXPECT_EQ(after.fRtsControl, before.fRtsControl);
  port_.ApplyBaudRate(0);
  ASSERT_TRUE(GetCommState(h, &after));
  EXPECT_EQ(after.BaudRate, 4800U);
}

TEST_F(LineTest, OpenWhileOpenKeepsThePortInUse) {
  HANDLE h = PortHandle(port_);
  EXPECT_EQ(port_.OpenPort(link_.portIndex + 100, 0), OpenResult::kOpened);
  EXPECT_EQ(PortHandle(port_), h);
}

TEST(PortOpen, PortsThatDoNotExistSaySo) {
  for (const int index : {-1, 199, 254}) {  // no COM0; COM200 and COM255 are not mapped
    SerialPort port;
    EXPECT_EQ(port.OpenPort(index, 3), OpenResult::kNoSuchPort) << "index " << index;
    EXPECT_FALSE(port.IsOpen());
    std::uint8_t frame[4] = {1, 7, 0, 0};
    EXPECT_FALSE(port.SendFrame(frame, sizeof frame));
  }
}

// Windows opens a COM port for one program at a time (share mode 0). Wine does not keep others
// out of a port, so this can only be seen on Windows itself.
TEST_F(LineTest, APortInUseIsNotOpenedAgain) {
  if (test::RunningUnderWine()) {
    GTEST_SKIP() << "Wine does not refuse a second open of a COM port";
  }
  SerialPort second;
  EXPECT_EQ(second.OpenPort(link_.portIndex, 3), OpenResult::kInUse);
}

// ---------------------------------------------------------------------------------------------
// Frames on the wire

struct WireCase {
  const char* name;
  Bytes frame;  // as the sender fills it; the last two bytes are what it left there
  Bytes wire;   // what must reach the device (checksums computed by an independent tool)
};

TEST_F(LineTest, FramesReachTheDeviceByteForByte) {
  const WireCase wire[] = {
      {"status query", {0x01, 0x07, 0x00, 0x00}, {0x01, 0x07, 0x41, 0xE2}},
      {"status query, old checksum bytes replaced",
       {0xF7, 0x07, 0xAA, 0xBB},
       {0xF7, 0x07, 0x06, 0x42}},
      {"register read",
       {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00},
       {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06}},
      {"capacity write",
       {0x05, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x0C, 0x00, 0x00},
       {0x05, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x0C, 0x94, 0x0C}},
      {"buzzer write",
       {0x11, 0x10, 0x00, 0x0B, 0x00, 0x01, 0x02, 0x00, 0x01, 0xFF, 0xFF},
       {0x11, 0x10, 0x00, 0x0B, 0x00, 0x01, 0x02, 0x00, 0x01, 0xAB, 0x2B}},
      {"threshold write 21.5 V",
       {0x05, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, 0x41, 0xAC, 0x00, 0x00, 0x00, 0x00},
       {0x05, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, 0x41, 0xAC, 0x00, 0x00, 0xF3, 0x1B}},
  };
  for (const WireCase& c : wire) {
    Bytes frame = c.frame;
    ASSERT_TRUE(port_.SendFrame(frame.data(), frame.size())) << c.name;
    EXPECT_EQ(frame, c.wire) << c.name << ": the checksum is put into the caller's frame";
    EXPECT_EQ(device_->Receive(c.wire.size() + 1, 300ms), c.wire) << c.name;
  }
}

// Every byte value crosses the line as it is: no XON/XOFF, no line-end translation, no
// stripping of the eighth bit, nothing dropped. Out in two frames of 128 values and their checksum
// (a Modbus RTU frame has at most 256 bytes), back in one read of all 256.
TEST_F(LineTest, EveryByteValueCrossesBothWaysUnchanged) {
  Bytes all(256);
  for (std::size_t i = 0; i < 256; ++i) {
    all[i] = static_cast<std::uint8_t>(i);
  }
  for (std::size_t half = 0; half < 2; ++half) {
    Bytes sent(all.begin() + static_cast<std::ptrdiff_t>(128 * half),
               all.begin() + static_cast<std::ptrdiff_t>(128 * half + 128));
    sent.resize(130);
    ASSERT_TRUE(port_.SendFrame(sent.data(), sent.size()));
    EXPECT_EQ(device_->Receive(130, kPatience), sent);
  }

  Bytes back(all.begin(), all.begin() + 256);
  ASSERT_TRUE(device_->Send(back));
  HANDLE h = PortHandle(port_);
  COMSTAT status{};
  DWORD errors = 0;
  ASSERT_TRUE(test::WaitFor(
      [&] { return ClearCommError(h, &errors, &status) && status.cbInQue >= 256; }, kPatience));
  Bytes got(256);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD n = 0;
  if (!ReadFile(h, got.data(), 256, &n, &ov)) {
    ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
    ASSERT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  }
  CloseHandle(ov.hEvent);
  EXPECT_EQ(n, 256U);
  EXPECT_EQ(got, back);
}

TEST_F(LineTest, BytesNotYetReadAreDiscardedBySending) {
  ASSERT_TRUE(device_->Send({0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07}));
  HANDLE h = PortHandle(port_);
  COMSTAT status{};
  DWORD errors = 0;
  ASSERT_TRUE(test::WaitFor(
      [&] { return ClearCommError(h, &errors, &status) && status.cbInQue == 7; }, kPatience));
  auto query = BuildStatusQuery(1);
  ASSERT_TRUE(port_.SendFrame(query.data(), query.size()));
  ASSERT_TRUE(ClearCommError(h, &errors, &status));
  EXPECT_EQ(status.cbInQue, 0U);
  EXPECT_EQ(port_.RequestCount(), 1U);
}

TEST_F(LineTest, SendFrameRefusesFramesTooShortForAChecksum) {
  std::uint8_t one[1] = {0x01};
  EXPECT_FALSE(port_.SendFrame(one, 1));
  EXPECT_FALSE(port_.SendFrame(nullptr, 4));
  EXPECT_EQ(port_.RequestCount(), 0U);
  port_.ClosePort();
  std::uint8_t frame[4] = {1, 7, 0, 0};
  EXPECT_FALSE(port_.SendFrame(frame, sizeof frame));
  EXPECT_FALSE(port_.IsOpen());
}

// ---------------------------------------------------------------------------------------------
// Writes the driver does not end

// A write given up after its cancel as a driver that ignores cancels leaves it: its event is set
// only when the test says the driver has let go.
HANDLE KeepStuckWrite(SerialPort& port) {
  auto stuck = std::make_unique<HeldIo>();
  stuck->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  stuck->bytes = {1, 7, 0xE2, 0x41};
  const HANDLE ended = stuck->ov.hEvent;
  port.Platform().abandoned.push_back(std::move(stuck));
  return ended;
}

// While the driver holds a write it was told to cancel, it is given no other frame: the send is
// refused at once (nothing reaches the line, no request is counted), as a refused write. Once the
// held write has ended, the next send frees its record and goes out.
TEST_F(LineTest, NoFrameIsWrittenWhileTheDriverHoldsACancelledWrite) {
  const HANDLE ended = KeepStuckWrite(port_);
  auto held = BuildStatusQuery(1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_FALSE(port_.SendFrame(held.data(), held.size()));
  }
  EXPECT_EQ(port_.RequestCount(), 0U);
  EXPECT_EQ(port_.Platform().abandoned.size(), 1U);

  SetEvent(ended);  // the driver lets go of it
  auto query = BuildStatusQuery(2);
  ASSERT_TRUE(port_.SendFrame(query.data(), query.size()));
  EXPECT_TRUE(port_.Platform().abandoned.empty());
  EXPECT_EQ(port_.RequestCount(), 1U);
  // Only the frame sent after the held write ended is on the line.
  EXPECT_EQ(device_->ReceiveFor(300ms), Bytes(query.begin(), query.end()));
}

// However many records the driver still holds, ClosePort waits for them within one deadline
// (200 ms), not a wait for each.
TEST_F(LineTest, ClosePortWaitsForHeldWritesWithinOneDeadline) {
  constexpr int kStuck = 10;
  for (int i = 0; i < kStuck; ++i) {
    KeepStuckWrite(port_);  // never ends: ClosePort leaks its record rather than free it
  }
  SetEvent(KeepStuckWrite(port_));  // one that has ended is freed
  const auto before = std::chrono::steady_clock::now();
  test::ReturnsWithin(
      1s, [this] { port_.ClosePort(); }, "ClosePort with 10 writes the driver never ends");
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  std::printf("[figure] ClosePort with %d writes the driver never ends (%s): %.1f ms\n", kStuck,
              Mode().c_str(), ms);
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_TRUE(port_.Platform().abandoned.empty());
}

// A line that never drains (the port's handle replaced by a pipe nobody reads): the write is
// given up within the frame's time plus the margin and the cancel's wait, and refused; the window
// is held no longer than that. A driver that then has not ended the write keeps it, and the next
// send is refused at once.
TEST_F(LineTest, AWriteThatNeverDrainsIsRefusedInTime) {
  const std::string name =
      "\\\\.\\pipe\\zornik-never-drains-" + std::to_string(GetCurrentProcessId());
  const HANDLE server = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE, 1, 1, 1, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const HANDLE client = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  // Filled until a write stays pending: from then on the pipe takes nothing more.
  std::vector<std::unique_ptr<HeldIo>> filling;
  const std::vector<std::uint8_t> chunk(64, 0x55);
  bool full = false;
  for (int i = 0; i < 1024 && !full; ++i) {
    auto io = std::make_unique<HeldIo>();
    io->ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    io->bytes = chunk;
    DWORD done = 0;
    full = !WriteFile(client, io->bytes.data(), 64, &done, &io->ov) &&
           GetLastError() == ERROR_IO_PENDING;
    filling.push_back(std::move(io));
  }
  if (!full) {
    CloseHandle(client);
    CloseHandle(server);
    GTEST_SKIP() << "this system's pipe takes every write";
  }
  const HANDLE line = port_.Platform().handle;
  port_.Platform().handle = client;
  auto query = BuildStatusQuery(1);
  const auto before = std::chrono::steady_clock::now();
  const bool sent = port_.SendFrame(query.data(), query.size());
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  const bool kept = !port_.Platform().abandoned.empty();
  std::printf("[figure] a write that never drains holds the window %.1f ms (limit %lld ms), %s\n",
              ms, static_cast<long long>(SendLimit(query.size(), 19200).count()),
              kept ? "kept: the driver did not end it at its cancel" : "ended at its cancel");
  EXPECT_FALSE(sent);
  EXPECT_LT(ms, static_cast<double>(SendLimit(query.size(), 19200).count()) + 50.0 + 250.0);
  if (kept) {
    EXPECT_FALSE(port_.SendFrame(query.data(), query.size()));
  }
  port_.Platform().handle = line;
  CloseHandle(client);  // ends what the pipe still held
  CloseHandle(server);
  for (auto& io : filling) {
    WaitForSingleObject(io->ov.hEvent, 1000);
    CloseHandle(io->ov.hEvent);
  }
}

// ---------------------------------------------------------------------------------------------
// The receiver: the table of cases the POSIX receiver meets too, one read at a time

class ReceiverCases : public LineTest, public testing::WithParamInterface<cases::Case> {};

std::optional<Event> Reported(const ReplyOutcome& outcome) {
  switch (outcome.kind) {
    case ReplyKind::kScanAnswer:
      return ScanAnswerEvent{outcome.address};
    case ReplyKind::kStatusReply:
      return StatusEvent{outcome.statusByte};
    case ReplyKind::kRegisterReply:
      return RegistersEvent{outcome.state};
    case ReplyKind::kNone:
    case ReplyKind::kOtherFrame:
    case ReplyKind::kSpoiledAnswer:  // the recorder keeps no spoiled answers
      break;
  }
  return std::nullopt;
}

TEST_P(ReceiverCases, ReportsWhatTheAssemblerRecognises) {
  Start();
  std::vector<Event> expected;
  for (const cases::Step& step : GetParam().steps) {
    if (step.newRequest) {
      MonitorSends(BuildStatusQuery(1));
      continue;
    }
    events_.scanning = step.scanning;
    DeviceSends(step.bytes);
    if (const std::optional<Event> e = Reported(step.expect)) {
      expected.push_back(*e);
      EXPECT_EQ(events_.WaitFor(expected.size()).size(), expected.size());
    }
  }
  test::ReturnsWithin(
      5s, [this] { receiver_->StopReceiver(); }, "StopReceiver");
  EXPECT_EQ(events_.Events(), expected)
      << "got " << test::Describe(events_.Events()) << ", want " << test::Describe(expected);
}

INSTANTIATE_TEST_SUITE_P(Table, ReceiverCases, testing::ValuesIn(cases::AllCases()),
                         [](const testing::TestParamInfo<cases::Case>& info) {
                           return info.param.name;
                         });

// ---------------------------------------------------------------------------------------------
// The receiver: scenarios over time

TEST_F(LineTest, RepliesToRequestsAreReported) {
  Start();
  MonitorSends(BuildStatusQuery(1));
  ASSERT_TRUE(device_->Send(cases::kStatusLoadOn));
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x01}}));
  MonitorSends(BuildRegisterRead(1));
  ASSERT_TRUE(device_->Send(cases::kRegisters));
  EXPECT_EQ(events_.WaitFor(2),
            (std::vector<Event>{StatusEvent{0x01}, RegistersEvent{cases::RegistersState()}}));
}

// The receiver reads each piece as it comes; the reply is recognised when its last byte is in.
TEST_F(LineTest, SplitRepliesAreReportedWhenTheirLastByteIsIn) {
  Start();
  DeviceSends(cases::Slice(cases::kStatusLoadOff, 0, 3));
  ASSERT_TRUE(device_->Send(cases::Slice(cases::kStatusLoadOff, 3, 2)));
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x00}}));

  const Bytes& registers = cases::kRegisters;
  DeviceSends(cases::Slice(registers, 0, 5));
  DeviceSends(cases::Slice(registers, 5, 20));
  for (std::size_t i = 25; i + 1 < registers.size(); ++i) {
    DeviceSends({registers[i]});
  }
  EXPECT_EQ(events_.Events().size(), 1U);
  ASSERT_TRUE(device_->Send({registers.back()}));
  EXPECT_EQ(events_.WaitFor(2),
            (std::vector<Event>{StatusEvent{0x00}, RegistersEvent{cases::RegistersState()}}));
}

// A conforming device acknowledges a function-16 write with 8 bytes nobody waits for; the reply
// to the next request is recognised all the same, at once.
TEST_F(LineTest, WriteAcknowledgementThenReplyIsRecognisedAtOnce) {
  Start();
  MonitorSends(BuildRegisterWrite(1, kRegCapacity, 4));
  DeviceSends(cases::kWriteAck);
  MonitorSends(BuildStatusQuery(1));
  ASSERT_TRUE(device_->Send(cases::kStatusLoadOn));
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x01}}));
  MonitorSends(BuildThresholdWrite(1, 21.5F));
  DeviceSends(cases::kWriteAck);
  MonitorSends(BuildRegisterRead(1));
  ASSERT_TRUE(device_->Send(cases::kRegisters));
  EXPECT_EQ(events_.WaitFor(2),
            (std::vector<Event>{StatusEvent{0x01}, RegistersEvent{cases::RegistersState()}}));
}

// Bytes that were on the line before the receiver started are read at its first pass.
TEST_F(LineTest, BytesWaitingAtTheStartAreRead) {
  ASSERT_TRUE(device_->Send(cases::kStatusLoadOn));
  HANDLE h = PortHandle(port_);
  COMSTAT status{};
  DWORD errors = 0;
  ASSERT_TRUE(test::WaitFor(
      [&] { return ClearCommError(h, &errors, &status) && status.cbInQue == 5; }, kPatience));
  Start();
  EXPECT_EQ(events_.WaitFor(1), (std::vector<Event>{StatusEvent{0x01}}));
}

// A silent device: after its one reply nothing more is reported, and the receiver rests.
TEST_F(LineTest, SilenceReportsNothingAndCostsNoCpu) {
  Start();
  MonitorSends(BuildStatusQuery(1));
  ASSERT_TRUE(device_->Send(cases::kStatusLoadOn));  // one pass tells the receiver's thread
  ASSERT_EQ(events_.WaitFor(1).size(), 1U);
  const HANDLE thread = events_.ReceiverThread();
  ASSERT_NE(thread, nullptr);
  MonitorSends(BuildStatusQuery(1));  // and then no answer
  const test::CpuUse use = test::MeasureCpu(thread, 2s);
  std::printf("[figure] quiet line (%s): receiver thread %s; whole process %.1f ms\n",
              Mode().c_str(), test::CpuText(use.thread, use.wall).c_str(), use.process * 1e3);
  EXPECT_LT(use.thread, 0.05 * use.wall);
  EXPECT_EQ(events_.Events().size(), 1U);
  EXPECT_EQ(receiver_->BytesReceived(), 5U);
}

TEST_F(LineTest, StopReceiverReturnsWithNoTraffic) {
  Start();
  MonitorSends(BuildStatusQuery(1));  // meanwhile the receiver has gone into its wait
  const auto before = std::chrono::steady_clock::now();
  test::ReturnsWithin(
      2s, [this] { receiver_->StopReceiver(); }, "StopReceiver");
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count();
  std::printf("[figure] StopReceiver with no traffic (%s): %.1f ms\n", Mode().c_str(), ms);

  // Once stopped, the receiver reads nothing more and does not start again; the bytes stay in
  // the driver for whoever reads next.
  ASSERT_TRUE(device_->Send(cases::kStatusLoadOn));
  EXPECT_FALSE(receiver_->Resume());
  COMSTAT status{};
  DWORD errors = 0;
  EXPECT_TRUE(test::WaitFor(
      [&] { return ClearCommError(PortHandle(port_), &errors, &status) && status.cbInQue == 5; },
      kPatience));
  EXPECT_EQ(receiver_->BytesReceived(), 0U);
  EXPECT_TRUE(events_.Events().empty());
}

TEST(ReceiverLife, StopsWhetherOrNotItRan) {
  SerialPort closedPort;
  test::RecordingEvents events;
  {
    SecondProcess neverResumed(closedPort, events);
    neverResumed.StopReceiver();
    EXPECT_FALSE(neverResumed.Resume());
  }
  {
    SecondProcess onNoPort(closedPort, events);  // the loop only waits for its stop
    ASSERT_TRUE(onNoPort.Resume());
    EXPECT_TRUE(onNoPort.Resume());
    test::ReturnsWithin(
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

// The far end closes for good (a USB adapter pulled out): the receiver must neither spin nor
// delay the stop, and the program goes on; where the driver reports the device gone, the line is
// marked lost and reported once. Uses the last link, which it spoils.
class HungUpLineTest : public LineTest {
 protected:
  void SetUp() override {
    REQUIRE_LINES(2);
    if (!test::LineControl::Available()) {
      GTEST_SKIP() << "no control port to hang the line up";
    }
    Use(Links().back());
  }
};

TEST_F(HungUpLineTest, FarEndClosedNeitherSpinsNorDelaysTheStop) {
  Start();
  DeviceSends(cases::kStatusLoadOn);
  ASSERT_EQ(events_.WaitFor(1).size(), 1U);
  const HANDLE thread = events_.ReceiverThread();
  ASSERT_NE(thread, nullptr);

  test::LineControl control;
  ASSERT_TRUE(control.Hangup(Links().size() - 1));
  const test::CpuUse use = test::MeasureCpu(thread, 2s);  // the hang-up's moment included
  std::printf("[figure] far end closed (%s): receiver thread %s; whole process %.1f ms\n",
              Mode().c_str(), test::CpuText(use.thread, use.wall).c_str(), use.process * 1e3);
  EXPECT_LT(use.thread, 0.05 * use.wall) << "the receiver spins on the closed line";

  // Sending goes on without hanging (whether the port still takes a frame is the driver's say).
  auto query = BuildStatusQuery(1);
  DWORD sendError = 0;
  test::ReturnsWithin(
      3s,
      [&] {
        if (!port_.SendFrame(query.data(), query.size())) {
          sendError = GetLastError();
        }
      },
      "SendFrame after unplugging");
  std::printf("[figure] a send on the closed line (%s): %s\n", Mode().c_str(),
              sendError == 0 ? "taken" : ("refused, error " + std::to_string(sendError)).c_str());
  const auto before = std::chrono::steady_clock::now();
  test::ReturnsWithin(
      2s, [this] { receiver_->StopReceiver(); }, "StopReceiver after unplugging");
  std::printf(
      "[figure] StopReceiver on the closed line (%s): %.1f ms\n", Mode().c_str(),
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before).count());
  std::printf("[figure] far end closed (%s): line %s\n", Mode().c_str(),
              port_.LineLost() ? "marked lost" : "not marked lost (the driver does not say)");
  std::vector<Event> events = events_.Events();
  ASSERT_GE(events.size(), 1U);
  EXPECT_EQ(events[0], Event{StatusEvent{0x01}});
  if (port_.LineLost()) {
    EXPECT_EQ(events, (std::vector<Event>{StatusEvent{0x01}, test::LineLostEvent{}}));
  } else {
    EXPECT_EQ(events.size(), 1U);
  }
}

}  // namespace
}  // namespace zornik
