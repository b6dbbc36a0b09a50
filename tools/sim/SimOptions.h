// The command line of zornik-sim: parsed into SimOptions without touching the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tools/sim/SimBus.h"

namespace zornik::sim {

struct SimOptions {
  std::string port;       // an existing serial device; empty: a new pseudo-terminal
  std::string link;       // "COMn": a link of that name in the user's port folder; empty: none
  BusConfig bus;          // units, scenario, speed, baud, faults
  bool trace = false;     // print every frame received and sent
  std::string traceFile;  // where the trace goes; empty: standard error
};

struct ParsedArguments {
  enum class Action { kRun, kHelp, kError };
  Action action = Action::kRun;
  SimOptions options;
  std::string error;  // for kError: what is wrong, in one line
};

// Parses the arguments after the program name. Options take their value as the next argument or
// after '=' ("--baud 19200", "--baud=19200").
ParsedArguments ParseArguments(const std::vector<std::string_view>& args);

// The text that --help prints.
std::string HelpText();

std::string_view ScenarioName(Scenario scenario);

}  // namespace zornik::sim
