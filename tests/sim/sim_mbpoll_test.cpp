// Interoperability with a master nobody here wrote: mbpoll (libmodbus) reads and writes a frozen
// simulated unit over its pseudo-terminal and decodes the floats itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "SimFrames.h"
#include "tests/common/SimHarness.h"
#include "tools/sim/UpsModel.h"

namespace zornik::simtest {
namespace {

using test::FileText;
using test::MasterLine;
using test::SimHarness;
using test::TempDir;
using test::WaitForTrace;

struct Outcome {
  int status = -1;
  std::string output;
};

// Runs mbpoll with the RTU line settings of the device (9600 8N2), `args`, the line, and the
// values to write if any; its output and exit status. A run past the limit is killed and
// reported as status -1.
Outcome RunMbpoll(const std::string& line, const std::vector<std::string>& args,
                  const std::vector<std::string>& values = {}) {
  const std::string program = ZORNIK_MBPOLL_PROGRAM;
  TempDir dir;
  const std::string out = (dir.path() / "out.txt").string();
  std::vector<std::string> text{program, "-m",   "rtu", "-b", "9600", "-d", "8",
                                "-P",    "none", "-s",  "2",  "-o",   "2",  "-1"};
  text.insert(text.end(), args.begin(), args.end());
  text.push_back(line);
  text.insert(text.end(), values.begin(), values.end());
  Outcome o;
  try {
    test::ChildProcess mbpoll(text, test::Environment({}), test::OutputTo(out));
    const std::optional<int> status = mbpoll.Wait(std::chrono::milliseconds(15000));
    // Still running at the limit (it is then stopped) or ended by a signal: -1.
    o.status = status && *status < 128 ? *status : -1;
  } catch (const std::runtime_error& e) {
    o.output = e.what();
    return o;
  }
  o.output = FileText(out);
  return o;
}

// The "[reference]: value" lines of mbpoll's output.
std::map<int, std::string> Values(const std::string& output) {
  std::map<int, std::string> values;
  const std::regex line(R"(\[(\d+)\]:\s+(\S+))");
  for (auto it = std::sregex_iterator(output.begin(), output.end(), line);
       it != std::sregex_iterator(); ++it) {
    values[std::stoi((*it)[1].str())] = (*it)[2].str();
  }
  return values;
}

class Mbpoll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(std::string(ZORNIK_MBPOLL_PROGRAM), "")
        << "mbpoll is missing: scripts/deps.sh installs it";
    path_ = sim_.Path();
    ASSERT_FALSE(path_.empty()) << sim_.Stderr();
  }
  void TearDown() override { EXPECT_EQ(sim_.Stop(), 0) << sim_.Stderr(); }

  TempDir dir_;
  const std::string trace_ = (dir_.path() / "trace.log").string();
  SimHarness sim_{{"--speed", "0", "--trace-file", trace_}};
  std::string path_;
};

TEST_F(Mbpoll, ReadsTheSixteenRegistersAndDecodesTheFloats) {
  // Registers 0-15, references 1 to 16 (mbpoll counts from 1 unless told -0).
  const Outcome raw = RunMbpoll(path_, {"-a", "1", "-t", "4:hex", "-r", "1", "-c", "16"});
  ASSERT_EQ(raw.status, 0) << raw.output;
  const auto regs = sim::UpsModel().Registers();
  const auto words = Values(raw.output);
  ASSERT_EQ(words.size(), 16U) << raw.output;
  for (int r = 0; r < 16; ++r) {
    EXPECT_EQ(std::stoul(words.at(r + 1), nullptr, 16), regs[r]) << "register " << r;
  }

  // mbpoll's own float decoding (big-endian word order), from 0-based references.
  const DeviceState model = sim::UpsModel().State();
  struct Case {
    const char* first;
    const char* count;
    std::vector<std::pair<int, float>> floats;
  };
  const Case cases[] = {
      {"0", "3", {{0, model.BatteryVoltage}, {2, model.SupplyVoltage}, {4, model.ChargeCurrent}}},
      {"7", "1", {{7, model.Temperature}}},
      {"13", "1", {{13, model.LowBatteryThreshold}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    const Outcome o =
        RunMbpoll(path_, {"-a", "1", "-t", "4:float", "-B", "-0", "-r", c.first, "-c", c.count});
    ASSERT_EQ(o.status, 0) << o.output;
    const auto values = Values(o.output);
    for (const auto& [reference, expected] : c.floats) {
      ASSERT_TRUE(values.contains(reference)) << o.output;
      EXPECT_FLOAT_EQ(std::strtof(values.at(reference).c_str(), nullptr), expected) << reference;
    }
  }
  EXPECT_FLOAT_EQ(model.BatteryVoltage, 24.75F);
  EXPECT_FLOAT_EQ(model.ChargeCurrent, 1.2F);
}

TEST_F(Mbpoll, WritesTheCapacityAndTheSimulatorReportsItBack) {
  // Two values make mbpoll use function 16: register 9 (capacity) and 10 (battery policy).
  const Outcome write = RunMbpoll(path_, {"-a", "1", "-t", "4", "-0", "-r", "9"}, {"17", "1"});
  ASSERT_EQ(write.status, 0) << write.output;
  EXPECT_NE(write.output.find("Written 2 references"), std::string::npos) << write.output;
  // What mbpoll put on the line, from the trace.
  const std::string rx =
      " RX " + Hex(Sealed({0x01, 0x10, 0x00, 0x09, 0x00, 0x02, 0x04, 0x00, 0x11, 0x00, 0x01}));
  const auto is_write = [&](const std::string& l) { return l.ends_with(rx); };
  const auto lines = WaitForTrace(trace_, 1, is_write);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), is_write)) << "no" << rx;

  const Outcome read = RunMbpoll(path_, {"-a", "1", "-t", "4", "-0", "-r", "9", "-c", "2"});
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_EQ(Values(read.output), (std::map<int, std::string>{{9, "17"}, {10, "1"}}));

  MasterLine line(path_);
  const Bytes reply = line.Exchange(Sealed({0x01, 0x03, 0x00, 0x00, 0x00, 0x10}), 37);
  ASSERT_EQ(reply.size(), 37U);
  EXPECT_EQ(reply[3 + 2 * 9 + 1], 17);
  // The charge current follows the new capacity: a tenth of 17 Ah.
  EXPECT_NEAR(FloatFromWire(&reply[3 + 2 * 4]), 1.7F, 1e-5F);

  // A single value goes out as function 06, which the device does not have.
  const Outcome single = RunMbpoll(path_, {"-a", "1", "-t", "4", "-0", "-r", "9"}, {"5"});
  EXPECT_NE(single.status, 0);
  EXPECT_NE(single.output.find("Illegal function"), std::string::npos) << single.output;
  const Outcome again = RunMbpoll(path_, {"-a", "1", "-t", "4", "-0", "-r", "9", "-c", "1"});
  EXPECT_EQ(Values(again.output), (std::map<int, std::string>{{9, "17"}}));
}

}  // namespace
}  // namespace zornik::simtest
