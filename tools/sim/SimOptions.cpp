#include "tools/sim/SimOptions.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <set>

#include "config/BaudRates.h"
#include "line/PortNames.h"

namespace zornik::sim {

namespace {

constexpr double kMaxSpeed = 1'000'000.0;
constexpr int kMaxDelayMs = 60'000;
constexpr unsigned kMaxUnit = 247;

template <typename T>
std::optional<T> Number(std::string_view text) {
  T value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc{} || ptr != end) {
    return std::nullopt;
  }
  return value;
}

std::string Quoted(std::string_view text) {
  std::string quoted = "'";
  quoted += text;
  quoted += '\'';
  return quoted;
}

std::optional<Scenario> ScenarioFromName(std::string_view name) {
  for (const Scenario s : {Scenario::kSteady, Scenario::kOutage, Scenario::kFaultySensor}) {
    if (ScenarioName(s) == name) {
      return s;
    }
  }
  return std::nullopt;
}

// "4800, 9600, 14400 or 19200".
std::string BaudRateList() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kBaudRates); ++i) {
    text += i == 0 ? "" : i + 1 == std::size(kBaudRates) ? " or " : ", ";
    text += std::to_string(kBaudRates[i]);
  }
  return text;
}

// Reads the value of one option into `o`; returns an error text, empty when the value is good.
std::string Apply(std::string_view name, std::string_view value, SimOptions& o,
                  std::set<std::uint8_t>& units) {
  FaultOptions& f = o.bus.faults;
  const auto probability = [&](double& target) -> std::string {
    const auto p = Number<double>(value);
    if (!p || !(*p >= 0.0 && *p <= 1.0)) {
      return std::string(name) + " must be a probability from 0 to 1 (got " + Quoted(value) + ")";
    }
    target = *p;
    return {};
  };
  if (name == "--port") {
    if (value.empty()) {
      return "--port needs the path of a serial device";
    }
    o.port = value;
  } else if (name == "--link") {
    const auto index = IndexOfComName(value);
    if (!index) {
      return "--link must name a COM port from COM1 to COM" + std::to_string(kMaxComNumber) +
             " (got " + Quoted(value) + ")";
    }
    o.link = *ComNameOfIndex(*index);
  } else if (name == "--baud") {
    const auto baud = Number<int>(value);
    if (!baud || !BaudIndexOfRate(*baud)) {
      return "--baud must be " + BaudRateList() + " (got " + Quoted(value) + ")";
    }
    o.bus.baud = *baud;
  } else if (name == "--unit") {
    const auto unit = Number<unsigned>(value);
    if (!unit || *unit < 1 || *unit > kMaxUnit) {
      return "--unit must be a slave address from 1 to 247 (got " + Quoted(value) + ")";
    }
    units.insert(static_cast<std::uint8_t>(*unit));
  } else if (name == "--scenario") {
    const auto scenario = ScenarioFromName(value);
    if (!scenario) {
      return "--scenario must be steady, outage or faulty-sensor (got " + Quoted(value) + ")";
    }
    o.bus.scenario = *scenario;
  } else if (name == "--speed") {
    const auto speed = Number<double>(value);
    if (!speed || !(*speed >= 0.0 && *speed <= kMaxSpeed)) {
      return "--speed must be a number from 0 to 1000000 (got " + Quoted(value) + ")";
    }
    o.bus.speed = *speed;
  } else if (name == "--corrupt") {
    return probability(f.corrupt);
  } else if (name == "--drop") {
    return probability(f.drop);
  } else if (name == "--noise") {
    return probability(f.noise);
  } else if (name == "--exception-rate") {
    return probability(f.exception_rate);
  } else if (name == "--delay") {
    const auto ms = Number<int>(value);
    if (!ms || *ms < 0 || *ms > kMaxDelayMs) {
      return "--delay must be whole milliseconds from 0 to 60000 (got " + Quoted(value) + ")";
    }
    f.delay_ms = *ms;
  } else if (name == "--seed") {
    const auto seed = Number<std::uint64_t>(value);
    if (!seed) {
      return "--seed must be a whole number from 0 to 18446744073709551615 (got " + Quoted(value) +
             ")";
    }
    f.seed = *seed;
  } else if (name == "--trace-file") {
    if (value.empty()) {
      return "--trace-file needs a file path";
    }
    o.trace = true;
    o.trace_file = value;
  }
  return {};
}

bool TakesValue(std::string_view name) {
  static constexpr std::string_view kValued[] = {
      "--port", "--link",  "--baud",  "--unit",           "--scenario", "--speed",     "--corrupt",
      "--drop", "--noise", "--delay", "--exception-rate", "--seed",     "--trace-file"};
  return std::find(std::begin(kValued), std::end(kValued), name) != std::end(kValued);
}

}  // namespace

std::string_view ScenarioName(Scenario scenario) {
  switch (scenario) {
    case Scenario::kSteady:
      return "steady";
    case Scenario::kOutage:
      return "outage";
    case Scenario::kFaultySensor:
      return "faulty-sensor";
  }
  return "steady";
}

ParsedArguments ParseArguments(const std::vector<std::string_view>& args) {
  ParsedArguments r;
  const auto fail = [&r](std::string error) {
    r.action = ParsedArguments::Action::kError;
    r.error = std::move(error);
    return r;
  };
  if (std::find_if(args.begin(), args.end(),
                   [](std::string_view a) { return a == "--help" || a == "-h"; }) != args.end()) {
    r.action = ParsedArguments::Action::kHelp;
    return r;
  }
  std::set<std::uint8_t> units;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) {
      return fail("unexpected argument " + Quoted(arg));
    }
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    if (name == "--split" || name == "--trace") {
      if (eq != std::string_view::npos) {
        return fail(std::string(name) + " takes no value");
      }
      (name == "--split" ? r.options.bus.faults.split : r.options.trace) = true;
      continue;
    }
    if (!TakesValue(name)) {
      return fail("unknown option " + Quoted(name));
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail(std::string(name) + " needs a value");
    }
    if (std::string error = Apply(name, value, r.options, units); !error.empty()) {
      return fail(std::move(error));
    }
  }
  if (!units.empty()) {
    r.options.bus.units.assign(units.begin(), units.end());
  }
  return r;
}

std::string HelpText() {
  return R"(Usage: zornik-sim [OPTION]...
Plays one or more ZORNIK UPS devices as Modbus RTU slaves on a serial line.

By default a new pseudo-terminal is made and the path of its far end (the one a master such as
ZORNIK Monitor opens) is printed on the first line of standard output. The simulator keeps
serving when the master closes the line and opens it again, and stops on SIGINT or SIGTERM
(Ctrl+C).

Line:
  --port PATH          use an existing serial device instead of a pseudo-terminal (its path is
                       then the first output line)
  --link COMn          also make the link COMn in the monitor's port folder
                       ($XDG_CONFIG_HOME/zornik/ports, else ~/.config/zornik/ports) pointing at
                       the line, so the monitor's port COMn is this simulator; removed on exit
  --baud N             4800, 9600 (default), 14400 or 19200; 8 data bits, no parity, 2 stop
                       bits (on a pseudo-terminal only the 3.5-character frame silence follows it)

Devices:
  --unit N             a device at slave address N, 1 to 247; repeat for more (default: 1)
  --scenario NAME      steady (default): on mains, the battery charging towards full
                       outage: mains lost after 10 s, running on battery until it is discharged
                         and the load is dropped, mains back 120 s later
                       faulty-sensor: the temperature sensor missing for 20 s of every minute,
                         then reading a stuck 85.0 for 10 s
  --speed X            model seconds per real second (default 1); 0 freezes the model at its
                       start values. To watch a whole outage try 10: the mains fail 1 s after
                       the start, the battery carries the load for 72 s, the load is dropped
                       at 73 s, the mains come back at 85 s and the battery charges; it counts
                       as discharged until about 6.5 min

Each device answers function 07 (status byte, bit 0: load connected), 03 (registers 0-15) and
16 (registers 9-14: capacity, battery policy, backlight, buzzer, threshold); settings written
are kept, reported back and act on the model. Other functions get exception 01, registers
outside those ranges exception 02, a bad count or byte count exception 03. A request with a
wrong checksum or for another address gets no answer; writes to address 0 (broadcast) are
carried out by every device and never answered.

Faults (reproducible: the same --seed gives the same faults):
  --corrupt P          a reply's checksum is wrong with probability P (0 to 1)
  --drop P             a reply is not sent with probability P (the request is carried out)
  --noise P            1 to 8 stray bytes, then a frame silence, come before a reply with
                       probability P
  --exception-rate P   exception 04 (device failure) instead of the reply, with probability P
                       (the request is not carried out)
  --split              every reply goes out in 2 or 3 pieces with 10 ms pauses between them
  --delay MS           every reply starts MS milliseconds late (0 to 60000)
  --seed N             seed of the faults (default 1)

Trace:
  --trace              print every frame received and sent to standard error, one a line:
                         12.345 RX 01 03 00 00 00 10 44 06
                         12.349 TX 01 03 20 ...
                       seconds since start with milliseconds, RX (received), TX (sent) or
                       NOISE (stray bytes sent), then the bytes in hex
  --trace-file PATH    the same trace into PATH (replaced) instead of standard error

  -h, --help           this text

Exit status: 0 after SIGINT, SIGTERM or SIGHUP, 1 when the line or the link cannot be set up or
the serial device goes away, 2 for bad arguments.
)";
}

}  // namespace zornik::sim
