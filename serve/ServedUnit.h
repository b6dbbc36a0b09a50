// serve/ owns what the monitor serves to other programs, as plain code with no Qt and no system
// calls: the network UPS protocol's lines, variables and sessions (NutLine, NutVariables,
// NutSession) and the Prometheus metrics page (PrometheusPage). It may include protocol/ only.
//
// What the network is told of one watched unit: its name and description there, where it sits on
// the line, whether it answers, and its last replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "protocol/DeviceState.h"

namespace zornik {

struct ServedUnit {
  std::string Name;         // its UPS name on the network: ASCII letters, digits, '-', '_'
  std::string Description;  // ASCII, for LIST UPS and GET UPSDESC
  int PortIndex = 0;        // 0 is COM1
  std::uint8_t Address = 0;
  bool Stale = true;                       // no answer lately (the link lost, or not answered yet)
  bool ForcedShutdown = false;             // FSD: the network's clients are to shut down
  std::optional<DeviceState> Readings;     // the last register reply
  std::optional<std::uint8_t> StatusByte;  // the last status reply (kStatusLoadConnected)
};

// Whether the unit's readings may be served: it answers and has sent its registers.
inline bool Fresh(const ServedUnit& unit) {
  return !unit.Stale && unit.Readings.has_value();
}

}  // namespace zornik
