// The user's command queue: at most one run per event kind at a time (a later one waits, and only
// the latest waits), what the runner tells back (started, exited, stopped, failed) journaled, and
// the run that waited started when its kind is free. Plain rules on one thread; the program's
// runner starts the processes and tells back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "journal/EventRecord.h"
#include "recording/JournalClock.h"

namespace zornik {

// The event name of the command's trial run ("Проверить").
inline constexpr const char* kTestEvent = "TEST";

struct CommandRun {
  std::string Event;   // the event it runs for (UPS_EVENT)
  EventRecord Record;  // what started it (time, port, address, text, readings)
  std::string Program;
  std::vector<std::string> Arguments;
};

// The variables the command finds in its environment: UPS_EVENT, UPS_TEXT, UPS_PORT, UPS_ADDRESS,
// UPS_TIME_UTC (2026-12-16T15:48:31.123Z) and the readings UPS_BATTERY_V, UPS_SUPPLY_V,
// UPS_CURRENT_A, UPS_CHARGE_PCT, UPS_TEMPERATURE_C, UPS_STATUS_BITS (0x49), numbers with a point
// whatever the locale; a reading not known (no reply yet, no sensor) is an empty value.
std::vector<std::pair<std::string, std::string>> CommandEnvironment(const CommandRun& run);

// Starts the processes.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Start the user's command now (the kind is free); the queue's Started, then Exited, Stopped
  // or Failed follow.
  virtual void StartCommand(const CommandRun& run) = 0;
};

class CommandQueue {
 public:
  // `clock`, `runner` and `journal` must outlive the queue.
  CommandQueue(JournalClock& clock, CommandRunner& runner, EventSink& journal)
      : clock_(clock), runner_(runner), journal_(journal) {}

  // Runs `run` now, or once the run of its kind has ended.
  void RunOrWait(const CommandRun& run);
  // The runs that wait are dropped (the program ends).
  void DropWaiting() { waiting_.clear(); }

  // The runner tells back.
  void Started(const std::string& event, std::int64_t pid);
  void Exited(const std::string& event, int exitCode, bool crashed = false);
  void Stopped(const std::string& event, std::int64_t afterMs);
  void Failed(const std::string& event, const std::string& reason);

 private:
  void Ended(const std::string& event);
  void Note(const char* name, std::string text, std::string detail, const EventRecord& about);

  JournalClock& clock_;
  CommandRunner& runner_;
  EventSink& journal_;
  std::map<std::string, CommandRun> running_;  // the kinds whose command runs
  std::map<std::string, CommandRun> waiting_;  // one waiting run per kind (the latest)
};

}  // namespace zornik
