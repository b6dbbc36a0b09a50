// The watched units of each port, kept in units.ini in the data folder: their addresses and
// names, the unit last chosen, and whether the watch resumes at the next start. One section per
// port ("[COM3]"); what cannot be read is left out, never guessed.
#pragma once

#include <QString>

#include <cstdint>
#include <vector>

#include "recording/WatchedUnits.h"

namespace zornik::app {

inline constexpr char kUnitsFileName[] = "units.ini";

struct WatchPlan {
  std::vector<UnitName> Units;
  std::uint8_t Chosen = 0;  // 0: none
  bool Resume = false;      // the watch resumes at the next start, the chosen unit included
  friend bool operator==(const WatchPlan&, const WatchPlan&) = default;
};

// The plan of `port` ("COM3"); an empty plan when the file or its section is missing.
WatchPlan LoadWatchPlan(const QString& path, const QString& port);
// Writes the plan of `port`, the other ports' left as they are; false (with `error`) when the
// file cannot be written.
bool SaveWatchPlan(const QString& path, const QString& port, const WatchPlan& plan, QString& error);

}  // namespace zornik::app
