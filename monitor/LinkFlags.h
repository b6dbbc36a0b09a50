// The link flags: how the bus scan, the poll cycle, the receiver and the display learn of each
// other's state. One instance per program run, created by the application and handed by reference
// to the parts that use it; a test creates its own. Every access is one atomic load or store of one
// flag (exchange for Answered); no two flags change as one unit. The scan's ledger and the request
// tally ride along.
#pragma once

#include <atomic>
#include <cstdint>

#include "monitor/RequestTally.h"
#include "monitor/ScanLedger.h"

namespace zornik {

struct LinkFlags {
  // A bus scan is under way: a status answer is a scan answer and adds a device-list entry.
  std::atomic<bool> Scanning{false};
  // The port is open: set when it opens, cleared when a lost line is closed.
  std::atomic<bool> PortOpen{false};
  // The chosen device answers: set by every accepted reply, cleared by the poll tick when no
  // accepted reply came in since the request before its own (a request that could not go out
  // counts as one that was not answered), by a setting write or a scan whose request the port
  // refused or could not get out in time, and when the line is lost.
  std::atomic<bool> Online{false};
  // The next poll request is the status query (function 07).
  std::atomic<bool> StatusDue{true};
  // The next poll request is the register read (function 03, registers 0-15).
  std::atomic<bool> RegistersDue{false};
  // An accepted reply came in since the poll tick last looked: set by the receiver with Online,
  // taken (exchanged for false) by the poll tick just before each request.
  std::atomic<bool> Answered{false};
  // Units are watched beside the chosen one: a reply goes to the poll only from the chosen
  // unit's address, to the watch only from the address it asked (else nowhere).
  std::atomic<bool> Watching{false};
  // The chosen unit's address as the poll asks it (0: none).
  std::atomic<std::uint8_t> Chosen{0};
  // The address of the watch's request under way (0: none): set by the engine before the
  // request goes out, cleared before any other request.
  std::atomic<std::uint8_t> WatchAsked{0};
  // The address whose watch reply came in since the engine last looked (0: none): set by the
  // receiver, taken by the engine.
  std::atomic<std::uint8_t> WatchAnswered{0};
  // What the scan under way (or the last one) has heard from each address.
  ScanLedger Scan;
  // The requests the poll and the watch sent to each unit since the program started, and their
  // failures.
  RequestTally Requests;
};

}  // namespace zornik
