// SerialPort on a pseudo-terminal: the test plays the device on the master side.
#include "serial/SerialPort.h"

#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>

#include <chrono>
#include <cstring>
#include <fstream>

#include "line/LineSettingsLinux.h"
#include "line/PortNames.h"
#include "protocol/Frames.h"
#include "serial/SerialPortPosix.h"
#include "tests/serial/pty_line.h"

namespace zornik {
namespace {

using test::Bytes;
using namespace std::chrono_literals;

constexpr int kPortIndex = 6;  // COM7

class SerialPortOnPty : public testing::Test {
 protected:
  SerialPortOnPty() { folder_.Link(kPortIndex, line_.TerminalPath()); }

  termios LineSettings() const {
    termios t{};
    EXPECT_EQ(tcgetattr(PortDescriptor(port_), &t), 0);
    return t;
  }
  // The rate as the device's side of the line sees it.
  unsigned Rate() const {
    const auto rates = linux_line::ReadRates(line_.Master());
    EXPECT_TRUE(rates.has_value());
    EXPECT_EQ(rates->input, rates->output);
    return rates ? rates->output : 0;
  }

  test::PortFolder folder_;
  test::PtyLine line_;
  SerialPort port_;
};

TEST_F(SerialPortOnPty, OpensRaw8N2WithoutFlowControl) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);
  EXPECT_TRUE(port_.IsOpen());

  const termios t = LineSettings();
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_NE(t.c_cflag & CSTOPB, 0U);
  EXPECT_EQ(t.c_cflag & PARENB, 0U);
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0U);
  EXPECT_NE(t.c_cflag & CLOCAL, 0U);
  EXPECT_NE(t.c_cflag & CREAD, 0U);
  EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK), 0U);
  EXPECT_EQ(t.c_oflag & OPOST, 0U);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0U);
  EXPECT_EQ(t.c_cc[VMIN], 0);
  EXPECT_EQ(t.c_cc[VTIME], 0);
  EXPECT_EQ(Rate(), 9600U);
}

TEST_F(SerialPortOnPty, OpensAtTheRateOfEachBaudIndex) {
  const struct {
    int baudIndex;
    unsigned rate;
  } rows[] = {{0, 4800}, {1, 9600}, {2, 14400}, {3, 19200}};
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "baud index " << row.baudIndex);
    ASSERT_EQ(port_.OpenPort(kPortIndex, row.baudIndex), OpenResult::kOpened);
    EXPECT_EQ(Rate(), row.rate);
    port_.ClosePort();
  }
}

TEST_F(SerialPortOnPty, BaudIndexOutsideTheTableLeavesTheRate) {
  const unsigned before = Rate();
  for (const int baudIndex : {-1, 4, 7}) {
    SCOPED_TRACE(testing::Message() << "baud index " << baudIndex);
    ASSERT_EQ(port_.OpenPort(kPortIndex, baudIndex), OpenResult::kOpened);
    EXPECT_EQ(Rate(), before);
    EXPECT_NE(LineSettings().c_cflag & CSTOPB, 0U);  // the line is set up all the same
    port_.ApplyBaudRate(baudIndex);
    EXPECT_EQ(Rate(), before);
    port_.ClosePort();
  }
}

TEST_F(SerialPortOnPty, ApplyBaudRateChangesOnlyTheRate) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 0), OpenResult::kOpened);
  // Something the port would not have from OpenPort, to see that it stays.
  termios marked = LineSettings();
  marked.c_cc[VTIME] = 7;
  ASSERT_EQ(tcsetattr(PortDescriptor(port_), TCSANOW, &marked), 0);

  const tcflag_t rateBits = CBAUD | CIBAUD;
  const struct {
    int baudIndex;
    unsigned rate;
  } steps[] = {{2, 14400}, {3, 19200}, {2, 14400}, {1, 9600}, {9, 9600}, {0, 4800}};
  for (const auto& step : steps) {
    SCOPED_TRACE(testing::Message() << "baud index " << step.baudIndex);
    port_.ApplyBaudRate(step.baudIndex);
    EXPECT_EQ(Rate(), step.rate);
    const termios now = LineSettings();
    EXPECT_EQ(now.c_iflag, marked.c_iflag);
    EXPECT_EQ(now.c_oflag, marked.c_oflag);
    EXPECT_EQ(now.c_lflag, marked.c_lflag);
    EXPECT_EQ(now.c_cflag & ~rateBits, marked.c_cflag & ~rateBits);
    EXPECT_EQ(0, std::memcmp(now.c_cc, marked.c_cc, sizeof now.c_cc));
  }
}

TEST_F(SerialPortOnPty, ClosePortPutsBackTheSettingsThePortHad) {
  // Start from a rate that termios has no constant for, so the whole record must come back.
  ASSERT_TRUE(linux_line::SetRate(line_.Master(), 31250));
  termios before{};
  ASSERT_EQ(tcgetattr(line_.Master(), &before), 0);

  ASSERT_EQ(port_.OpenPort(kPortIndex, 3), OpenResult::kOpened);
  EXPECT_EQ(Rate(), 19200U);
  port_.ClosePort();
  EXPECT_FALSE(port_.IsOpen());

  termios after{};
  ASSERT_EQ(tcgetattr(line_.Master(), &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
  EXPECT_EQ(Rate(), 31250U);
}

TEST_F(SerialPortOnPty, FramesArriveByteForByteWithTheirChecksum) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 3), OpenResult::kOpened);
  auto status = BuildStatusQuery(1);
  auto read = BuildRegisterRead(1);
  auto write = BuildRegisterWrite(1, kRegCapacity, 4);
  auto threshold = BuildThresholdWrite(1, 20.0F);
  // Whatever the caller left in the last two bytes is replaced by the checksum.
  status[2] = status[3] = 0xEE;
  const struct {
    std::uint8_t* frame;
    std::size_t length;
    Bytes wire;
  } rows[] = {
      {status.data(), status.size(), {0x01, 0x07, 0x41, 0xE2}},
      {read.data(), read.size(), {0x01, 0x03, 0x00, 0x00, 0x00, 0x10, 0x44, 0x06}},
      {write.data(),
       write.size(),
       {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x04, 0xA7, 0x0A}},
      {threshold.data(),
       threshold.size(),
       {0x01, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, 0x41, 0xA0, 0x00, 0x00, 0x26, 0x28}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "frame of " << row.length << " bytes");
    const std::uint32_t requests = port_.RequestCount();
    EXPECT_TRUE(port_.SendFrame(row.frame, row.length));
    EXPECT_EQ(port_.RequestCount(), requests + 1);
    EXPECT_EQ(Bytes(row.frame, row.frame + row.length), row.wire);
    EXPECT_EQ(line_.Read(row.length), row.wire);
    EXPECT_EQ(line_.Read(1, 20ms), Bytes{}) << "nothing more on the line";
  }
}

TEST_F(SerialPortOnPty, SendFrameDiscardsBytesReceivedButNotRead) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);
  line_.Write({0xDE, 0xAD, 0xBE, 0xEF});
  const int fd = PortDescriptor(port_);
  // Wait until the line has delivered them to the port.
  int held = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 5s;
       held < 4 && std::chrono::steady_clock::now() < deadline;) {
    ASSERT_EQ(ioctl(fd, FIONREAD, &held), 0);
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 10);
  }
  ASSERT_EQ(held, 4);
  auto query = BuildStatusQuery(3);
  EXPECT_TRUE(port_.SendFrame(query.data(), query.size()));
  ASSERT_EQ(ioctl(fd, FIONREAD, &held), 0);
  EXPECT_EQ(held, 0);
}

TEST_F(SerialPortOnPty, SecondOpenOfTheSamePortFails) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);

  SerialPort other;
  EXPECT_EQ(other.OpenPort(kPortIndex, 1), OpenResult::kInUse);
  EXPECT_FALSE(other.IsOpen());
  auto query = BuildStatusQuery(1);
  EXPECT_FALSE(other.SendFrame(query.data(), query.size()));

  // The same device under another COM number is the same port.
  folder_.Link(kPortIndex + 1, line_.TerminalPath());
  EXPECT_EQ(other.OpenPort(kPortIndex + 1, 1), OpenResult::kInUse);

  // Once the first lets go, the port can be had, and the first one keeps working meanwhile.
  EXPECT_TRUE(port_.SendFrame(query.data(), query.size()));
  port_.ClosePort();
  EXPECT_EQ(other.OpenPort(kPortIndex, 1), OpenResult::kOpened);
}

TEST_F(SerialPortOnPty, OpenWhileOpenKeepsThePort) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);
  const int fd = PortDescriptor(port_);
  EXPECT_EQ(port_.OpenPort(kPortIndex + 3, 3), OpenResult::kOpened);
  EXPECT_EQ(PortDescriptor(port_), fd);
  EXPECT_EQ(Rate(), 9600U);
}

TEST_F(SerialPortOnPty, PortsThatCannotBeOpenedSayWhy) {
  const std::filesystem::path plainFile = folder_.Ports() / "not-a-line";
  std::ofstream(plainFile) << "x";
  folder_.Link(20, "/nonexistent/zornik-line");  // COM21: a link to nothing
  folder_.Link(21, "/dev/null");                 // COM22: a device that is no terminal
  folder_.Link(22, plainFile);                   // COM23: a plain file
  const struct {
    int portIndex;
    OpenResult expected;
  } cases[] = {
      {20, OpenResult::kNoSuchPort}, {21, OpenResult::kNotSerial},   {22, OpenResult::kNotSerial},
      {-1, OpenResult::kNoSuchPort}, {300, OpenResult::kNoSuchPort},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "port index " << c.portIndex);
    SerialPort port;
    EXPECT_EQ(port.OpenPort(c.portIndex, 1), c.expected);
    EXPECT_FALSE(port.IsOpen());
    auto query = BuildStatusQuery(1);
    EXPECT_FALSE(port.SendFrame(query.data(), query.size()));
  }
  // A failure leaves nothing behind: the next attempt may succeed.
  EXPECT_NE(port_.OpenPort(20, 1), OpenResult::kOpened);
  EXPECT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);
}

TEST(SerialPortClosed, SendFrameWithNoPortIsRefused) {
  SerialPort port;
  auto query = BuildStatusQuery(1);
  EXPECT_FALSE(port.SendFrame(query.data(), query.size()));
  EXPECT_EQ(port.RequestCount(), 0U);
  port.ApplyBaudRate(1);  // nothing to do, no harm
  port.ClosePort();
  EXPECT_FALSE(port.IsOpen());
  EXPECT_FALSE(port.LineLost());
}

TEST_F(SerialPortOnPty, SendFrameRefusesFramesItCannotChecksum) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);
  std::uint8_t frame[300] = {};
  EXPECT_FALSE(port_.SendFrame(nullptr, 4));
  EXPECT_FALSE(port_.SendFrame(frame, 0));
  EXPECT_FALSE(port_.SendFrame(frame, 1));
  EXPECT_FALSE(port_.SendFrame(frame, sizeof frame));
  EXPECT_EQ(line_.Read(1, 20ms), Bytes{});
}

// A port that does not take the frame (its output held, as by a stuck adapter) refuses it once
// the frame's time on the line and a margin have passed, instead of holding the caller; the line
// is not lost, and once it moves again, frames go out.
TEST_F(SerialPortOnPty, StuckOutputIsARefusalNotAHang) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 3), OpenResult::kOpened);
  ASSERT_EQ(tcflow(PortDescriptor(port_), TCOOFF), 0);
  auto query = BuildStatusQuery(1);
  EXPECT_FALSE(port_.SendFrame(query.data(), query.size()));
  EXPECT_FALSE(port_.LineLost());

  ASSERT_EQ(tcflow(PortDescriptor(port_), TCOON), 0);
  EXPECT_TRUE(port_.SendFrame(query.data(), query.size()));
  EXPECT_EQ(line_.Read(4), (Bytes{0x01, 0x07, 0x41, 0xE2}));
}

// A baud index outside the table leaves the line at its rate, and a send on a stuck line is given
// that rate's time, not the longest wait (which held the window a second at every poll tick).
TEST_F(SerialPortOnPty, StuckOutputAtARateLeftByTheIndexIsRefusedInThatRatesTime) {
  ASSERT_TRUE(linux_line::SetRate(line_.Master(), 19200));
  ASSERT_EQ(port_.OpenPort(kPortIndex, 7), OpenResult::kOpened);
  ASSERT_EQ(tcflow(PortDescriptor(port_), TCOOFF), 0);
  auto query = BuildStatusQuery(1);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(port_.SendFrame(query.data(), query.size()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);  // 53 ms at 19200
}

// The far end closed for good (a USB adapter pulled out): the send is refused and the line is
// lost until the port is closed.
TEST_F(SerialPortOnPty, UnpluggedLineRefusesFramesAndIsLost) {
  ASSERT_EQ(port_.OpenPort(kPortIndex, 1), OpenResult::kOpened);
  EXPECT_FALSE(port_.LineLost());
  line_.CloseFarEnd();
  auto query = BuildStatusQuery(1);
  EXPECT_FALSE(port_.SendFrame(query.data(), query.size()));
  EXPECT_TRUE(port_.LineLost());
  port_.ClosePort();
  EXPECT_FALSE(port_.IsOpen());
  EXPECT_FALSE(port_.LineLost());
}

// The longest a send may hold its caller: the frame on the line (11 bits a character) and 50 ms,
// at most a second.
TEST(SendLimit, FollowsTheFramesTimeOnTheLine) {
  const struct {
    std::size_t length;
    int rate;
    long ms;
  } cases[] = {
      {4, 4800, 60},      // 44 bits: 9.2 ms, rounded up
      {13, 4800, 80},     // 143 bits: 29.8 ms
      {37, 19200, 72},    // 407 bits: 21.2 ms
      {255, 4800, 635},   // 2805 bits: 584.4 ms
      {256, 1200, 1000},  // 2347 ms on the line: capped
      {8, 0, 1000},       // rate unknown
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SendLimit(c.length, c.rate).count(), c.ms) << c.length << " bytes at " << c.rate;
  }
}

// The resolution with the real environment: the user's folder from XDG_CONFIG_HOME, else HOME.
TEST(ResolvePortPathEnvironment, UsesTheUsersPortFolder) {
  test::PortFolder folder;
  folder.Link(4, "/dev/null");
  EXPECT_EQ(ResolvePortPath(4), (folder.Ports() / "COM5").string());
  EXPECT_EQ(ResolvePortPath(5), "/dev/ttyS5");

  const std::string configHome = folder.Ports().parent_path().parent_path().string();
  const char* home = std::getenv("HOME");
  const std::string savedHome = home != nullptr ? home : "";
  // HOME=<dir> with .config/zornik/ports/COM9 inside.
  std::filesystem::create_directories(configHome + "/.config/zornik/ports");
  std::filesystem::create_symlink("/dev/null", configHome + "/.config/zornik/ports/COM9");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", configHome.c_str(), 1);
  EXPECT_EQ(ResolvePortPath(8), configHome + "/.config/zornik/ports/COM9");
  if (home != nullptr) {
    setenv("HOME", savedHome.c_str(), 1);
  } else {
    unsetenv("HOME");
  }
}

}  // namespace
}  // namespace zornik
