#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/SimOptions.h"

namespace zornik::sim {
namespace {

ParsedArguments Parse(std::initializer_list<std::string_view> args) {
  return ParseArguments(std::vector<std::string_view>(args));
}

TEST(SimOptions, Defaults) {
  const auto r = Parse({});
  ASSERT_EQ(r.action, ParsedArguments::Action::kRun);
  const SimOptions& o = r.options;
  EXPECT_EQ(o.port, "");
  EXPECT_EQ(o.link, "");
  EXPECT_EQ(o.bus.units, std::vector<std::uint8_t>{1});
  EXPECT_EQ(o.bus.scenario, Scenario::kSteady);
  EXPECT_EQ(o.bus.speed, 1.0);
  EXPECT_EQ(o.bus.baud, 9600);
  EXPECT_EQ(o.bus.faults, FaultOptions{});
  EXPECT_EQ(o.bus.faults.seed, 1U);
  EXPECT_FALSE(o.trace);
}

TEST(SimOptions, EveryOptionInBothSpellings) {
  const auto r = Parse({"--port",
                        "/dev/ttyUSB0",
                        "--link=com7",
                        "--baud",
                        "14400",
                        "--unit",
                        "5",
                        "--unit=1",
                        "--unit",
                        "5",
                        "--scenario",
                        "faulty-sensor",
                        "--speed=0",
                        "--corrupt",
                        "0.1",
                        "--drop=0.2",
                        "--noise",
                        "1",
                        "--exception-rate",
                        "0",
                        "--split",
                        "--delay=250",
                        "--unit-delay",
                        "247:40",
                        "--unit-delay=5:0",
                        "--spoil-once",
                        "9",
                        "--spoil-once=9",
                        "--unit-gone",
                        "3:20",
                        "--seed",
                        "18446744073709551615",
                        "--trace-file",
                        "/tmp/t.log"});
  ASSERT_EQ(r.action, ParsedArguments::Action::kRun) << r.error;
  const SimOptions& o = r.options;
  EXPECT_EQ(o.port, "/dev/ttyUSB0");
  EXPECT_EQ(o.link, "COM7");
  EXPECT_EQ(o.bus.baud, 14400);
  EXPECT_EQ(o.bus.units, (std::vector<std::uint8_t>{1, 5}));
  EXPECT_EQ(o.bus.scenario, Scenario::kFaultySensor);
  EXPECT_EQ(o.bus.speed, 0.0);
  const FaultOptions expected{.corrupt = 0.1,
                              .drop = 0.2,
                              .noise = 1.0,
                              .exceptionRate = 0.0,
                              .split = true,
                              .delayMs = 250,
                              .unitDelayMs = {{247, 40}, {5, 0}},
                              .spoilOnce = {9},
                              .unitGoneMs = {{3, 20'000}},
                              .seed = 18446744073709551615ULL};
  EXPECT_EQ(o.bus.faults, expected);
  EXPECT_TRUE(o.trace);
  EXPECT_EQ(o.traceFile, "/tmp/t.log");
  EXPECT_TRUE(Parse({"--trace"}).options.trace);
  EXPECT_EQ(Parse({"--scenario", "outage"}).options.bus.scenario, Scenario::kOutage);
}

TEST(SimOptions, HelpWinsAndDescribesEveryOption) {
  for (const auto& args : {std::vector<std::string_view>{"--help"},
                           std::vector<std::string_view>{"--baud", "1", "-h"}}) {
    EXPECT_EQ(ParseArguments(args).action, ParsedArguments::Action::kHelp);
  }
  const std::string help = HelpText();
  for (const char* option :
       {"--port", "--link", "--baud", "--unit", "--scenario", "--speed", "--corrupt", "--drop",
        "--noise", "--exception-rate", "--split", "--delay", "--unit-delay", "--spoil-once",
        "--unit-gone", "--seed", "--trace", "--trace-file", "--help"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
}

// The help names the same bounds the parser keeps: the lowest and the highest value are
// accepted, the next one out is refused, and the help's line shows both ends.
TEST(SimOptions, HelpShowsTheBoundsTheParserKeeps) {
  struct Case {
    const char* option;
    const char* lowest;
    const char* highest;
    const char* beyond;
    const char* in_help;
  };
  const Case cases[] = {
      {"--unit", "1", "247", "248", "--unit N             a device at slave address N, 1 to 247;"},
      {"--link", "COM1", "COM255", "COM256",
       "--link COMn          also make the link COMn (COM1 to COM255)"},
      {"--baud", "4800", "19200", "38400",
       "--baud N             4800, 9600 (default), 14400 or 19200;"},
      {"--speed", "0", "1000000", "1000000.5",
       "model seconds per real second, 0 to 1000000 (default 1)"},
      {"--corrupt", "0", "1", "1.001",
       "--corrupt P          a reply's checksum is wrong with probability P (0 to 1)"},
      {"--delay", "0", "60000", "60001",
       "--delay MS           every reply starts MS milliseconds late (0 to 60000)"},
  };
  const std::string help = HelpText();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option);
    EXPECT_EQ(Parse({c.option, c.lowest}).action, ParsedArguments::Action::kRun);
    EXPECT_EQ(Parse({c.option, c.highest}).action, ParsedArguments::Action::kRun);
    EXPECT_EQ(Parse({c.option, c.beyond}).action, ParsedArguments::Action::kError);
    EXPECT_NE(help.find(c.in_help), std::string::npos) << help;
  }
}

// The help keeps its account of an outage watched at speed 10 (read with its lines joined).
TEST(SimOptions, HelpTellsTheOutageAtSpeedTen) {
  std::string help;
  for (const char c : HelpText()) {
    const bool blank = c == ' ' || c == '\n';
    if (!blank || (!help.empty() && help.back() != ' ')) {
      help += blank ? ' ' : c;
    }
  }
  for (const char* part : {"To watch a whole outage try 10", "the mains fail 1 s after the start",
                           "the load is dropped at 73 s", "the mains come back at 85 s",
                           "discharged until about 6.5 min"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
}

TEST(SimOptions, BadArgumentsAreNamed) {
  struct Case {
    std::vector<std::string_view> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--baud", "9601"}, "--baud must be 4800, 9600, 14400 or 19200 (got '9601')"},
      {{"--baud"}, "--baud needs a value"},
      {{"--unit", "0"}, "--unit must be a slave address from 1 to 247 (got '0')"},
      {{"--unit", "248"}, "--unit must be a slave address from 1 to 247 (got '248')"},
      {{"--unit", "1x"}, "--unit must be a slave address from 1 to 247 (got '1x')"},
      {{"--scenario", "storm"}, "--scenario must be steady, outage or faulty-sensor (got 'storm')"},
      {{"--speed", "-1"}, "--speed must be a number from 0 to 1000000 (got '-1')"},
      {{"--speed", "nan"}, "--speed must be a number from 0 to 1000000 (got 'nan')"},
      {{"--drop", "1.5"}, "--drop must be a probability from 0 to 1 (got '1.5')"},
      {{"--corrupt="}, "--corrupt must be a probability from 0 to 1 (got '')"},
      {{"--noise", "x"}, "--noise must be a probability from 0 to 1 (got 'x')"},
      {{"--exception-rate", "-0.1"},
       "--exception-rate must be a probability from 0 to 1 (got '-0.1')"},
      {{"--delay", "60001"}, "--delay must be whole milliseconds from 0 to 60000 (got '60001')"},
      {{"--unit-delay", "247"},
       "--unit-delay must be a slave address from 1 to 247, a colon and "
       "milliseconds from 0 to 60000 (got '247')"},
      {{"--unit-delay", "248:1"},
       "--unit-delay must be a slave address from 1 to 247, a colon "
       "and milliseconds from 0 to 60000 (got '248:1')"},
      {{"--unit-delay", "1:60001"},
       "--unit-delay must be a slave address from 1 to 247, a colon "
       "and milliseconds from 0 to 60000 (got '1:60001')"},
      {{"--spoil-once", "0"}, "--spoil-once must be a slave address from 1 to 247 (got '0')"},
      {{"--unit-gone", "5"},
       "--unit-gone must be a slave address from 1 to 247, a colon and seconds from 0 to 86400 "
       "(got '5')"},
      {{"--seed", "-3"}, "--seed must be a whole number from 0 to 18446744073709551615 (got '-3')"},
      {{"--link", "COM0"}, "--link must name a COM port from COM1 to COM255 (got 'COM0')"},
      {{"--link", "COM256"}, "--link must name a COM port from COM1 to COM255 (got 'COM256')"},
      {{"--link", "LPT1"}, "--link must name a COM port from COM1 to COM255 (got 'LPT1')"},
      {{"--link", "COM01"}, "--link must name a COM port from COM1 to COM255 (got 'COM01')"},
      {{"--port="}, "--port needs the path of a serial device"},
      {{"--trace-file", ""}, "--trace-file needs a file path"},
      {{"--split=yes"}, "--split takes no value"},
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"/dev/ttyS0"}, "unexpected argument '/dev/ttyS0'"},
  };
  for (const auto& c : cases) {
    const auto r = ParseArguments(c.args);
    EXPECT_EQ(r.action, ParsedArguments::Action::kError) << c.message;
    EXPECT_EQ(r.error, c.message);
  }
}

}  // namespace
}  // namespace zornik::sim
