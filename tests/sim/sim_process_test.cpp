// zornik-sim run as a program over a pseudo-terminal, driven with raw frames the way a master
// would: functions and exceptions, silence, broadcast, the trace, the faults, the closed far end,
// --port, and bad arguments.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "SimFrames.h"
#include "tests/common/SimHarness.h"
#include "tools/sim/SimBus.h"

namespace zornik::simtest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using test::MasterLine;
using test::SimHarness;
using test::TempDir;
using test::WaitForTrace;

namespace fs = std::filesystem;

std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// A running simulator, frozen (speed 0) with a trace file, and the master's end of its line.
class SimLine : public ::testing::Test {
 protected:
  void Start(const std::vector<std::string>& args) {
    trace_ = (dir_.path() / "trace.log").string();
    sim_.emplace(With({"--speed", "0", "--trace-file", trace_}, args));
    const std::string path = sim_->Path();
    ASSERT_FALSE(path.empty()) << sim_->Stderr();
    line_.emplace(path);
  }

  void TearDown() override {
    line_.reset();
    if (sim_) {
      EXPECT_EQ(sim_->Stop(SIGTERM), 0) << sim_->Stderr();
    }
  }

  // Waits until the simulator has taken in `frame` as a whole request (its RX trace line).
  void WaitReceived(const Bytes& frame) {
    const std::string rx = " RX " + Hex(frame);
    const auto lines = WaitForTrace(trace_, ++received_[rx],
                                    [&](const std::string& l) { return l.ends_with(rx); });
    std::size_t n = 0;
    for (const auto& l : lines) {
      n += l.ends_with(rx) ? 1 : 0;
    }
    ASSERT_GE(n, received_[rx]) << "no RX line for " << Hex(frame);
  }

  // Sends a request that must get no answer: once the simulator has taken it in, a status query
  // is answered, and nothing comes before that answer.
  void ExpectSilence(const Bytes& request) {
    line_->Send(request);
    WaitReceived(request);
    EXPECT_EQ(Hex(line_->Exchange(kStatusQuery, kStatusReply.size())), Hex(kStatusReply));
  }

  TempDir dir_;
  std::optional<SimHarness> sim_;
  std::optional<MasterLine> line_;
  std::string trace_;
  std::map<std::string, std::size_t> received_;
};

TEST_F(SimLine, AnswersEachFunctionAndException) {
  Start({"--unit", "1", "--unit", "5"});
  struct Case {
    const char* name;
    Bytes request;  // without checksum
    Bytes reply;    // checksums from an independent calculation
  };
  const Case cases[] = {
      {"status query", {0x01, 0x07}, kStatusReply},
      {"status query to 5", {0x05, 0x07}, {0x05, 0x07, 0x01, 0xA2, 0x31}},
      {"read 0-15", {0x01, 0x03, 0x00, 0x00, 0x00, 0x10}, kFrozenRegisterReply},
      {"read 13-15",
       {0x01, 0x03, 0x00, 0x0D, 0x00, 0x03},
       {0x01, 0x03, 0x06, 0x41, 0xB4, 0x00, 0x00, 0x00, 0x0D, 0x5F, 0xBB}},
      {"read past 15", {0x01, 0x03, 0x00, 0x0F, 0x00, 0x02}, {0x01, 0x83, 0x02, 0xC0, 0xF1}},
      {"read count 0", {0x01, 0x03, 0x00, 0x00, 0x00, 0x00}, {0x01, 0x83, 0x03, 0x01, 0x31}},
      {"write 9",
       {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x07},
       {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0xD1, 0xCB}},
      {"read 9 back",
       {0x01, 0x03, 0x00, 0x09, 0x00, 0x01},
       {0x01, 0x03, 0x02, 0x00, 0x07, 0xF9, 0x86}},
      {"write 13-14",
       {0x01, 0x10, 0x00, 0x0D, 0x00, 0x02, 0x04, 0x41, 0xB8, 0x00, 0x00},
       {0x01, 0x10, 0x00, 0x0D, 0x00, 0x02, 0xD0, 0x0B}},
      {"write 8",
       {0x01, 0x10, 0x00, 0x08, 0x00, 0x01, 0x02, 0x00, 0x07},
       {0x01, 0x90, 0x02, 0xCD, 0xC1}},
      {"write bad byte count",
       {0x01, 0x10, 0x00, 0x09, 0x00, 0x01, 0x04, 0x00, 0x07, 0x00, 0x00},
       {0x01, 0x90, 0x03, 0x0C, 0x01}},
      {"function 06", {0x01, 0x06, 0x00, 0x09, 0x00, 0x07}, {0x01, 0x86, 0x01, 0x83, 0xA0}},
      {"function 2B, ended by silence",
       {0x01, 0x2B, 0x0E, 0x01, 0x00},
       {0x01, 0xAB, 0x01, 0x9E, 0xF0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Hex(line_->Exchange(Sealed(c.request), c.reply.size())), Hex(c.reply));
  }
}

TEST_F(SimLine, SilenceForBadChecksumOtherAddressAndBroadcast) {
  Start({"--unit", "1", "--unit", "5"});
  Bytes bad = kRegisterRead;
  bad.back() ^= 0x5A;
  ExpectSilence(bad);
  ExpectSilence(Sealed({0x02, 0x07}));
  ExpectSilence(Sealed({0x00, 0x03, 0x00, 0x00, 0x00, 0x10}));
  // A broadcast write is carried out by every unit and not answered.
  ExpectSilence(Sealed({0x00, 0x10, 0x00, 0x09, 0x00, 0x01, 0x02, 0x00, 0x0F}));
  for (const std::uint8_t unit : {1, 5}) {
    const Bytes reply = line_->Exchange(Sealed({unit, 0x03, 0x00, 0x09, 0x00, 0x01}), 7);
    ASSERT_EQ(reply.size(), 7U) << int{unit};
    EXPECT_EQ(reply[4], 15) << int{unit};
  }
}

TEST_F(SimLine, TraceShowsEachFrameOnItsOwnLine) {
  Start({});
  EXPECT_EQ(Hex(line_->Exchange(kStatusQuery, 5)), Hex(kStatusReply));
  EXPECT_EQ(Hex(line_->Exchange(kRegisterRead, 37)), Hex(kFrozenRegisterReply));
  const auto lines = WaitForTrace(trace_, 4, [](const std::string&) { return true; });
  ASSERT_EQ(lines.size(), 4U);
  const std::regex format(R"(^(\d+)\.(\d{3}) (RX|TX|NOISE)( [0-9A-F]{2})+$)");
  double last = 0;
  for (const auto& line : lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, format)) << line;
    const double t = std::stod(m[1].str() + "." + m[2].str());
    EXPECT_GE(t, last);
    last = t;
  }
  EXPECT_TRUE(lines[0].ends_with(" RX 01 07 41 E2"));
  EXPECT_TRUE(lines[1].ends_with(" TX 01 07 01 E3 F0"));
  EXPECT_TRUE(lines[2].ends_with(" RX 01 03 00 00 00 10 44 06"));
  EXPECT_TRUE(lines[3].ends_with(" TX " + Hex(kFrozenRegisterReply)));
}

TEST(SimProgram, TraceGoesToStandardErrorWithoutAFile) {
  SimHarness sim({"--speed", "0", "--trace"});
  MasterLine line(sim.Path());
  EXPECT_EQ(Hex(line.Exchange(kStatusQuery, 5)), Hex(kStatusReply));
  line.Close();
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  const std::string err = sim.Stderr();
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\n\d+\.\d{3} RX 01 07 41 E2\n)"))) << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\n\d+\.\d{3} TX 01 07 01 E3 F0\n)"))) << err;
}

// Each fault over a burst of status queries: the line carries exactly what the same seed gives
// the simulator's own planner, and the rate counted on the wire is the one asked for.
TEST(SimProgram, FaultRatesOnTheLine) {
  constexpr int kRequests = 300;
  constexpr double kP = 0.2;
  struct Case {
    const char* option;
    sim::FaultOptions faults;
  };
  const Case cases[] = {
      {"--drop", {.drop = kP, .seed = 11}},
      {"--corrupt", {.corrupt = kP, .seed = 11}},
      {"--noise", {.noise = kP, .seed = 11}},
      {"--exception-rate", {.exceptionRate = kP, .seed = 11}},
  };
  Bytes burst;
  for (int i = 0; i < kRequests; ++i) {
    burst.insert(burst.end(), kStatusQuery.begin(), kStatusQuery.end());
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    sim::BusConfig config;
    config.speed = 0;
    config.faults = c.faults;
    sim::SimBus planner(config);
    Bytes expected;
    for (int i = 0; i < kRequests; ++i) {
      for (const auto& w : planner.OnRequest(kStatusQuery, 0)) {
        expected.insert(expected.end(), w.bytes.begin(), w.bytes.end());
      }
    }

    SimHarness sim({"--speed", "0", "--seed", "11", c.option, "0.2"});
    MasterLine line(sim.Path());
    line.Send(burst);
    const Bytes got = line.Read(expected.size(), milliseconds(20000));
    ASSERT_EQ(Hex(got), Hex(expected));

    // Count on the wire: good replies, bad checksums, exceptions, and runs of stray bytes.
    int good = 0;
    int corrupt = 0;
    int exceptions = 0;
    int noise_runs = 0;
    bool in_noise = false;
    for (std::size_t i = 0; i < got.size();) {
      const bool reply_shape =
          i + 5 <= got.size() && got[i] == 0x01 && (got[i + 1] == 0x07 || got[i + 1] == 0x87);
      if (reply_shape && (CrcMatches(&got[i], 5) || c.faults.corrupt > 0)) {
        const bool crc_ok = CrcMatches(&got[i], 5);
        good += crc_ok && got[i + 1] == 0x07 ? 1 : 0;
        corrupt += crc_ok ? 0 : 1;
        exceptions += crc_ok && got[i + 1] == 0x87 && got[i + 2] == 0x04 ? 1 : 0;
        in_noise = false;
        i += 5;
      } else {
        noise_runs += in_noise ? 0 : 1;
        in_noise = true;
        ++i;
      }
    }
    const int answered = good + corrupt + exceptions;
    const int tolerance = 35;  // about 5 standard deviations of 300 draws at 0.2
    if (c.faults.drop > 0) {
      EXPECT_NEAR(kRequests - answered, kRequests * kP, tolerance);
    } else {
      EXPECT_EQ(answered, kRequests);
    }
    EXPECT_NEAR(corrupt, kRequests * c.faults.corrupt, tolerance);
    EXPECT_NEAR(exceptions, kRequests * c.faults.exceptionRate, tolerance);
    EXPECT_NEAR(noise_runs, kRequests * c.faults.noise, tolerance);
  }
}

TEST(SimProgram, SplitRepliesComeInPiecesWithPauses) {
  SimHarness sim({"--speed", "0", "--split", "--seed", "3"});
  MasterLine line(sim.Path());
  int in_pieces = 0;
  for (int i = 0; i < 20; ++i) {
    const auto sent = Clock::now();
    line.Send(kRegisterRead);
    const auto chunks = line.ReadChunks(kFrozenRegisterReply.size(), milliseconds(5000));
    const auto elapsed = Clock::now() - sent;
    Bytes all;
    for (const auto& c : chunks) {
      all.insert(all.end(), c.begin(), c.end());
    }
    ASSERT_EQ(Hex(all), Hex(kFrozenRegisterReply));
    // At least one pause lies between the first and the last piece.
    EXPECT_GE(elapsed, milliseconds(static_cast<int>(sim::SimBus::kSplitPauseMs)));
    in_pieces += chunks.size() > 1 ? 1 : 0;
  }
  EXPECT_GT(in_pieces, 0);
}

TEST(SimProgram, DelayedRepliesComeLate) {
  SimHarness sim({"--speed", "0", "--delay", "150"});
  MasterLine line(sim.Path());
  for (int i = 0; i < 3; ++i) {
    const auto sent = Clock::now();
    EXPECT_EQ(Hex(line.Exchange(kStatusQuery, 5)), Hex(kStatusReply));
    EXPECT_GE(Clock::now() - sent, milliseconds(150));
  }
}

TEST(SimProgram, FrameSilenceFollowsTheBaudRate) {
  // A function the slave does not know ends only with 3.5 characters of silence: 8 ms at 4800.
  SimHarness sim({"--speed", "0", "--baud", "4800"});
  MasterLine line(sim.Path());
  const auto sent = Clock::now();
  EXPECT_EQ(Hex(line.Exchange(Sealed({0x01, 0x2B, 0x0E, 0x01, 0x00}), 5)), "01 AB 01 9E F0");
  EXPECT_GE(Clock::now() - sent, milliseconds(8));
}

// The master closes the line and opens it again, as the monitor does on each start: the
// simulator neither ends nor spins meanwhile, and serves the next opener.
TEST(SimProgram, KeepsServingWhenTheMasterClosesAndReopens) {
  SimHarness sim({"--speed", "0"});
  const std::string path = sim.Path();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    MasterLine line(path);
    EXPECT_EQ(Hex(line.Exchange(kStatusQuery, 5)), Hex(kStatusReply));
  }
  // Closed: a measurement window for the CPU the simulator uses while no one has the line.
  const auto before = sim.CpuTime();
  poll(nullptr, 0, 600);
  const auto used = sim.CpuTime() - before;
  EXPECT_TRUE(sim.Running());
  EXPECT_FALSE(sim.WaitExit(milliseconds(0)).has_value());
  EXPECT_LT(used, milliseconds(120)) << "the simulator spins on a closed line";
  MasterLine line(path);
  EXPECT_EQ(Hex(line.Exchange(kRegisterRead, 37)), Hex(kFrozenRegisterReply));
}

// --port: an existing serial device (here the far end of a pseudo-terminal made by the test,
// whose own end plays the master). When the device goes away the simulator says so and ends.
TEST(SimProgram, ServesAnExistingDeviceAndEndsWhenItGoes) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  char name[128];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  MasterLine line(master);
  SimHarness sim({"--speed", "0", "--port", name, "--baud", "14400"});
  EXPECT_EQ(sim.Path(), name);
  EXPECT_EQ(Hex(line.Exchange(kRegisterRead, 37)), Hex(kFrozenRegisterReply));
  line.Close();
  EXPECT_EQ(sim.WaitExit(milliseconds(10000)), 1);
  EXPECT_NE(sim.Stderr().find("went away"), std::string::npos) << sim.Stderr();
}

TEST(SimProgram, BadArgumentsAndHelp) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* in_stderr;
  };
  const Case cases[] = {
      {{"--baud", "1200"}, 2, "zornik-sim: --baud must be 4800, 9600, 14400 or 19200 (got '1200')"},
      {{"--unit", "300"}, 2, "--unit must be a slave address from 1 to 247"},
      {{"--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {{"--port", "/nonexistent/ttyZ"}, 1, "cannot open /nonexistent/ttyZ"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_stderr);
    SimHarness sim(c.args);
    EXPECT_EQ(sim.WaitExit(milliseconds(10000)), c.status);
    EXPECT_NE(sim.Stderr().find(c.in_stderr), std::string::npos) << sim.Stderr();
    EXPECT_EQ(sim.AllOutput(), "");
  }
  SimHarness help({"--help"});
  const std::string text = help.AllOutput();
  EXPECT_EQ(help.WaitExit(milliseconds(10000)), 0);
  EXPECT_TRUE(text.starts_with("Usage: zornik-sim")) << text;
  EXPECT_NE(text.find("--exception-rate"), std::string::npos);
}

// The living model over the line: an outage at 200 times real speed, watched through the status
// byte and register 15 until the mains come back. (The mains go 50 ms after the start, so the
// first look may already find the supply on battery.)
TEST(SimProgram, OutageScenarioRunsItsCourse) {
  SimHarness sim({"--scenario", "outage", "--speed", "200"});
  MasterLine line(sim.Path());
  const Bytes read15 = Sealed({0x01, 0x03, 0x00, 0x0F, 0x00, 0x01});
  std::vector<std::string> story;
  bool seen_battery = false;
  const auto deadline = Clock::now() + milliseconds(60000);
  while (Clock::now() < deadline && (story.empty() || story.back() != "mains back")) {
    const Bytes status = line.Exchange(kStatusQuery, 5);
    const Bytes bits = line.Exchange(read15, 7);
    ASSERT_EQ(status.size(), 5U);
    ASSERT_EQ(bits.size(), 7U);
    const bool on_battery = (bits[4] & 0x40) != 0;
    const bool load = (status[2] & 0x01) != 0;
    seen_battery = seen_battery || on_battery;
    const std::string now = !on_battery ? (seen_battery ? "mains back" : "mains")
                            : load      ? "on battery"
                                        : "discharged, load off";
    if (story.empty() || story.back() != now) {
      story.push_back(now);
      if (now == "discharged, load off") {
        EXPECT_NE(bits[4] & 0x20, 0);  // the discharged bit with it
      }
    }
  }
  if (!story.empty() && story.front() == "mains") {
    story.erase(story.begin());
  }
  EXPECT_EQ(story, (std::vector<std::string>{"on battery", "discharged, load off", "mains back"}));
}

}  // namespace
}  // namespace zornik::simtest
