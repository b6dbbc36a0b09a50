// A unit's variables as the network UPS protocol names them, and what the protocol says of each
// name (GET DESC, GET TYPE).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serve/ServedUnit.h"

namespace zornik {

struct NutVariable {
  std::string Name;
  std::string Value;  // printable ASCII, never a double quote or a backslash

  friend bool operator==(const NutVariable&, const NutVariable&) = default;
};

// The unit's variables, sorted by name. Fixed ones always: device.type "ups", device.mfr and
// ups.mfr "ZORNIK", device.model and ups.model "ZORNIK UPS". With readings:
//   battery.voltage, output.voltage (the supply voltage), battery.current, battery.voltage.low:
//     volts and amperes with 2 decimals;
//   battery.charge: percent, no decimals, held to 0-100;
//   battery.temperature: degrees Celsius, 1 decimal, only while the sensor bit is set;
//   battery.capacity: ampere-hours, a whole number;
//   ups.beeper.status: "disabled" for buzzer mode 0, "enabled" for 1, left out otherwise;
//   ups.alarm: "Battery missing" while the battery-absent bit is set, left out otherwise (a
//     missing temperature sensor is no alarm: the sensor is optional, and battery.temperature is
//     left out without it);
//   ups.status: words in this order, one space apart:
//     FSD      this host's shutdown has begun for the unit;
//     ALARM    ups.alarm has something to say;
//     OL / OB  the mains bit set / clear: the input line only, so exactly one of the two;
//     CHRG     the charging bit;
//     DISCHRG  the on-battery bit without the charging bit;
//     LB       the discharged bit, on mains too: a client shuts down on "OB LB" only, and a
//              battery not yet recharged when the mains go again calls for it at once;
//     OVER     the overload bit;
//     OFF      the last status byte says the load is disconnected.
// A reading that is not a finite number is left out. Nothing is said of staleness here: the
// session refuses a stale unit's variables.
std::vector<NutVariable> NutVariables(const ServedUnit& unit);

// What the protocol says of a variable name: its description, and its type word ("NUMBER" or
// "STRING:n").
struct NutVariableInfo {
  std::string_view Name;
  std::string_view Description;
  std::string_view Type;
};

// The name's description and type, or nullptr for a name never served.
const NutVariableInfo* FindNutVariable(std::string_view name);

}  // namespace zornik
