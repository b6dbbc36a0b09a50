#include "tools/sim/SimOptions.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include "config/BaudRates.h"
#include "line/PortNames.h"
#include "tools/sim/OptionTable.h"

namespace zornik::sim {

namespace {

constexpr double kMaxSpeed = 1'000'000.0;
constexpr std::uint64_t kMaxDelayMs = 60'000;
constexpr std::uint64_t kMaxUnit = 247;

// A group of options in the help, under its title, with a paragraph after it.
struct Section {
  std::string_view title;
  std::vector<Option> options;
  std::string_view after;  // a paragraph after the section's options
};

// A scenario by the name the command line takes, with its help.
struct ScenarioRow {
  Scenario scenario;
  std::string_view name;
  std::string_view help;
};

constexpr ScenarioRow kScenarios[] = {
    {Scenario::kSteady, "steady", "on mains, the battery charging towards full"},
    {Scenario::kOutage, "outage",
     "mains lost after 10 s, running on battery until it is discharged\n"
     "and the load is dropped, mains back 120 s later"},
    {Scenario::kFaultySensor, "faulty-sensor",
     "the temperature sensor missing for 20 s of every minute,\n"
     "then reading a stuck 85.0 for 10 s"},
};

Option Probability(std::string_view name, double FaultOptions::*field, std::string help) {
  return Ranged<double>(
      name, "P", "a probability", 0.0, 1.0,
      [field](Parsing& p, double x) { p.options.bus.faults.*field = x; }, std::move(help));
}

// The rates of the monitor's settings window.
Option Baud() {
  std::vector<std::string> rates;
  std::vector<std::string> shown;
  for (const int rate : kBaudRates) {
    rates.push_back(NumberText(rate));
    shown.push_back(NumberText(rate) + (rate == BusConfig{}.baud ? " (default)" : ""));
  }
  auto read = [](std::string_view text, Parsing& p) {
    const std::optional<int> rate = Number<int>(text);
    if (!rate || !BaudIndexOfRate(*rate)) {
      return false;
    }
    p.options.bus.baud = *rate;
    return true;
  };
  return {"--baud",
          "N",
          "must be " + Listed(rates),
          Listed(shown),
          read,
          "{range}; 8 data bits, no parity, 2 stop\n"
          "bits (on a pseudo-terminal only the 3.5-character frame silence follows it)"};
}

// A COM name as the monitor numbers its ports.
Option Link() {
  const std::string range = "COM1 to COM" + NumberText(kMaxComNumber);
  auto read = [](std::string_view text, Parsing& p) {
    const std::optional<int> index = IndexOfComName(text);
    if (!index) {
      return false;
    }
    p.options.link = *ComNameOfIndex(*index);
    return true;
  };
  return {"--link",
          "COMn",
          "must name a COM port from " + range,
          range,
          read,
          "also make the link COMn ({range}) in the monitor's port\n"
          "folder ($XDG_CONFIG_HOME/zornik/ports, else ~/.config/zornik/ports)\n"
          "pointing at the line, so the monitor's port COMn is this simulator;\n"
          "removed on exit"};
}

// "N:X": a slave address, a colon and a whole number up to `most`; none for anything else.
std::optional<std::pair<std::uint8_t, std::uint64_t>> UnitAndNumber(std::string_view text,
                                                                    std::uint64_t most) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto unit = Number<std::uint64_t>(text.substr(0, colon));
  const auto number = Number<std::uint64_t>(text.substr(colon + 1));
  if (!unit || *unit < 1 || *unit > kMaxUnit || !number || *number > most) {
    return std::nullopt;
  }
  return std::pair{static_cast<std::uint8_t>(*unit), *number};
}

// "N:MS": the replies of unit N start MS milliseconds late.
Option UnitDelay() {
  const std::string units = "1 to " + NumberText(kMaxUnit);
  const std::string delays = "0 to " + NumberText(kMaxDelayMs);
  auto read = [](std::string_view text, Parsing& p) {
    const auto given = UnitAndNumber(text, kMaxDelayMs);
    if (given) {
      p.options.bus.faults.unitDelayMs[given->first] = static_cast<int>(given->second);
    }
    return given.has_value();
  };
  return {"--unit-delay",
          "N:MS",
          "must be a slave address from " + units + ", a colon and milliseconds from " + delays,
          delays,
          read,
          "the replies of unit N start MS milliseconds late ({range}) instead\n"
          "of --delay's; repeatable"};
}

// "N:S": unit N answers nothing from S seconds after the start on.
Option UnitGone() {
  constexpr std::uint64_t kMostSeconds = 86'400;
  const std::string units = "1 to " + NumberText(kMaxUnit);
  auto read = [](std::string_view text, Parsing& p) {
    const auto given = UnitAndNumber(text, kMostSeconds);
    if (given) {
      p.options.bus.faults.unitGoneMs[given->first] = static_cast<int>(given->second * 1000);
    }
    return given.has_value();
  };
  return {"--unit-gone",
          "N:S",
          "must be a slave address from " + units + ", a colon and seconds from 0 to 86400",
          "0 to 86400",
          read,
          "unit N answers nothing from S seconds after the start on, as if taken\n"
          "off the line ({range}); repeatable"};
}

Option ScenarioOption() {
  std::vector<std::string> names;
  std::string help;
  for (const ScenarioRow& row : kScenarios) {
    names.emplace_back(row.name);
    help += help.empty() ? "" : ";\n";  // one sentence each, also when a manual page joins them
    help += std::string(row.name) + (row.scenario == BusConfig{}.scenario ? " (default)" : "") +
            ": " + std::string(row.help);
  }
  auto read = [](std::string_view text, Parsing& p) {
    const auto row = std::find_if(std::begin(kScenarios), std::end(kScenarios),
                                  [&](const ScenarioRow& r) { return r.name == text; });
    if (row == std::end(kScenarios)) {
      return false;
    }
    p.options.bus.scenario = row->scenario;
    return true;
  };
  return {"--scenario", "NAME", "must be " + Listed(names), Listed(names), read, help};
}

const std::vector<Section>& Sections() {
  static const std::vector<Section> sections = {
      {"Line",
       {
           AnyText(
               "--port", "PATH", "the path of a serial device",
               [](Parsing& p, std::string_view v) { p.options.port = v; },
               "use an existing serial device instead of a pseudo-terminal (its path is\n"
               "then the first output line)"),
           Link(),
           Baud(),
       },
       {}},
      {"Devices",
       {
           Ranged<std::uint64_t>(
               "--unit", "N", "a slave address", 1, kMaxUnit,
               [](Parsing& p, std::uint64_t n) { p.units.insert(static_cast<std::uint8_t>(n)); },
               "a device at slave address N, {range}; repeat for more (default: 1)"),
           ScenarioOption(),
           Ranged<double>(
               "--speed", "X", "a number", 0.0, kMaxSpeed,
               [](Parsing& p, double x) { p.options.bus.speed = x; },
               "model seconds per real second, {range} (default 1); 0 freezes\n"
               "the model at its start values. To watch a whole outage try 10: the\n"
               "mains fail 1 s after the start, the battery carries the load for 72 s,\n"
               "the load is dropped at 73 s, the mains come back at 85 s and the\n"
               "battery charges; it counts as discharged until about 6.5 min"),
       },
       R"(Each device answers function 07 (status byte, bit 0: load connected), 03 (registers 0-15) and
16 (registers 9-14: capacity, battery policy, backlight, buzzer, threshold); settings written
are kept, reported back and act on the model. Other functions get exception 01, registers
outside those ranges exception 02, a bad count or byte count exception 03. A request with a
wrong checksum or for another address gets no answer; writes to address 0 (broadcast) are
carried out by every device and never answered.
)"},
      {"Faults (reproducible: the same --seed gives the same faults)",
       {
           Probability("--corrupt", &FaultOptions::corrupt,
                       "a reply's checksum is wrong with probability P ({range})"),
           Probability("--drop", &FaultOptions::drop,
                       "a reply is not sent with probability P (the request is carried out)"),
           Probability("--noise", &FaultOptions::noise,
                       "1 to 8 stray bytes, then a frame silence, come before a reply with\n"
                       "probability P"),
           Probability("--exception-rate", &FaultOptions::exceptionRate,
                       "exception 04 (device failure) instead of the reply, with probability P\n"
                       "(the request is not carried out)"),
           Switch(
               "--split", [](Parsing& p) { p.options.bus.faults.split = true; },
               "every reply goes out in 2 or 3 pieces with 10 ms pauses between them"),
           Ranged<std::uint64_t>(
               "--delay", "MS", "whole milliseconds", 0, kMaxDelayMs,
               [](Parsing& p, std::uint64_t ms) {
                 p.options.bus.faults.delayMs = static_cast<int>(ms);
               },
               "every reply starts MS milliseconds late ({range})"),
           UnitDelay(),
           UnitGone(),
           Ranged<std::uint64_t>(
               "--spoil-once", "N", "a slave address", 1, kMaxUnit,
               [](Parsing& p, std::uint64_t n) {
                 p.options.bus.faults.spoilOnce.insert(static_cast<std::uint8_t>(n));
               },
               "the first reply of unit N ({range}) has a wrong checksum; repeatable"),
           Ranged<std::uint64_t>(
               "--seed", "N", "a whole number", 0, std::numeric_limits<std::uint64_t>::max(),
               [](Parsing& p, std::uint64_t n) { p.options.bus.faults.seed = n; },
               "seed of the faults (default 1)"),
       },
       {}},
      {"Trace",
       {
           Switch(
               "--trace", [](Parsing& p) { p.options.trace = true; },
               "print every frame received and sent to standard error, one a line:\n"
               "the seconds since start with milliseconds, RX (received), TX (sent),\n"
               "NOISE (stray bytes sent) or LOST (a reply the transmit buffer had no\n"
               "room for: the master does not read), then the bytes in hex, for\n"
               "example \"12.345 RX 01 03 00 00 00 10 44 06\""),
           AnyText(
               "--trace-file", "PATH", "a file path",
               [](Parsing& p, std::string_view v) {
                 p.options.trace = true;
                 p.options.traceFile = v;
               },
               "the same trace into PATH (replaced) instead of standard error"),
       },
       {}},
  };
  return sections;
}

const Option* Find(std::string_view name) {
  for (const Section& section : Sections()) {
    for (const Option& option : section.options) {
      if (option.name == name) {
        return &option;
      }
    }
  }
  return nullptr;
}

}  // namespace

std::string_view ScenarioName(Scenario scenario) {
  for (const ScenarioRow& row : kScenarios) {
    if (row.scenario == scenario) {
      return row.name;
    }
  }
  return kScenarios[0].name;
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
  Parsing parsing{r.options, units};
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (!arg.starts_with("--")) {
      return fail("unexpected argument '" + std::string(arg) + "'");
    }
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    const Option* option = Find(name);
    if (option == nullptr) {
      return fail("unknown option '" + std::string(name) + "'");
    }
    std::string_view value;
    if (option->value.empty()) {
      if (eq != std::string_view::npos) {
        return fail(RuleBroken(*option, arg.substr(eq + 1)));
      }
    } else if (eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return fail(std::string(name) + " needs a value");
    }
    if (!option->read(value, parsing)) {
      return fail(RuleBroken(*option, value));
    }
  }
  if (!units.empty()) {
    r.options.bus.units.assign(units.begin(), units.end());
  }
  return r;
}

std::string HelpText() {
  std::string text = R"(Usage: zornik-sim [OPTION]...
Plays one or more ZORNIK UPS devices as Modbus RTU slaves on a serial line.

By default a new pseudo-terminal is made and the path of its far end (the one a master such as
ZORNIK Monitor opens) is printed on the first line of standard output. The simulator keeps
serving when the master closes the line and opens it again, and stops on SIGINT or SIGTERM
(Ctrl+C).
)";
  for (const Section& section : Sections()) {
    text += '\n';
    text += section.title;
    text += ":\n";
    for (const Option& option : section.options) {
      text += HelpRow(option);
    }
    if (!section.after.empty()) {
      text += '\n';
      text += section.after;
    }
  }
  text += '\n';
  text += HelpRow("-h, --help", "this text");
  text += R"(
Exit status: 0 after SIGINT, SIGTERM or SIGHUP, 1 when the line or the link cannot be set up or
the serial device goes away, 2 for bad arguments.
)";
  return text;
}

}  // namespace zornik::sim
