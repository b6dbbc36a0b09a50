// The user's commands: one queue per alarm (both of its turns), one for the shutdown and one for
// the trial run; in each queue one run at a time and the others waiting in order, so a MAINS_BACK
// command never finishes before the MAINS_LOST one it follows. What the runner tells back
// (started, exited, stopped at its limit, abandoned, failed) is journaled, and the ends that need
// the user (failed to start, exited non-zero, stopped) are noticed. At the program's end nothing is
// killed: the runs left running and the runs dropped are journaled. Plain rules on one thread; the
// program's runner starts the processes and tells back.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "journal/EventRecord.h"
#include "recording/AlertEffects.h"
#include "recording/JournalClock.h"

namespace zornik {

// The event name and the queue of the command's trial run ("Проверить").
inline constexpr const char* kTestEvent = "TEST";
// The queue and the event (UPS_EVENT) of the shutdown of this PC.
inline constexpr const char* kShutdownQueue = "SHUTDOWN";
// A command still running at its limit gets TERM (its whole process group), KILL this long after.
inline constexpr std::int64_t kCommandGraceMs = 10'000;

struct CommandRun {
  std::string Queue;   // the alarm's raised event for both its turns, SHUTDOWN or TEST
  std::string Event;   // the event it runs for (UPS_EVENT)
  EventRecord Record;  // what started it (time, port, address, text, readings)
  std::string Program;
  std::vector<std::string> Arguments;
  std::int64_t LimitMs = 0;  // TERM after this long, KILL a grace later; 0: no limit
  std::string Name;          // the unit's name (UPS_NAME); empty: none given
};

// The variables the command finds in its environment: UPS_EVENT, UPS_TEXT, UPS_PORT, UPS_ADDRESS,
// UPS_NAME (the unit's name, else its address),
// UPS_TIME_UTC (2026-12-16T15:48:31.123Z) and the readings UPS_BATTERY_V, UPS_SUPPLY_V,
// UPS_CURRENT_A, UPS_CHARGE_PCT, UPS_TEMPERATURE_C, UPS_STATUS_BITS (0x49), numbers with a point
// whatever the locale; a reading not known (no reply yet, no sensor) is an empty value.
std::vector<std::pair<std::string, std::string>> CommandEnvironment(const CommandRun& run);

// Starts the processes.
class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Start the run now (its queue is free); the queue's Started, then Exited, Stopped, Abandoned
  // or Failed follow, told with `run.Queue`, never from inside this call.
  virtual void StartCommand(const CommandRun& run) = 0;
};

// How a command that ran into its limit ended.
enum class StopSignal : std::uint8_t { kTerm, kKill };

class CommandQueue {
 public:
  // `clock`, `runner`, `journal` and `effects` must outlive the queue.
  CommandQueue(JournalClock& clock, CommandRunner& runner, EventSink& journal,
               AlertEffects& effects)
      : clock_(clock), runner_(runner), journal_(journal), effects_(effects) {}

  // Runs `run` now, or once the runs before it in its queue have ended.
  void RunOrWait(const CommandRun& run);
  // The waiting runs of `queue` for `event` are dropped (their alarm turned back), each journaled
  // with `why`.
  void DropWaiting(const std::string& queue, const std::string& event, const std::string& why);
  // The waiting runs for which `keep` is false are dropped, each journaled with `why`.
  template <class Keep>
  void DropWaitingUnless(Keep keep, const std::string& why) {
    for (auto& [queue, runs] : waiting_) {
      for (auto it = runs.begin(); it != runs.end();) {
        if (keep(*it)) {
          ++it;
        } else {
          Dropped(*it, why);
          it = runs.erase(it);
        }
      }
    }
  }
  // The program ends: the waiting runs are dropped and the running ones left running, each
  // journaled; nothing is killed.
  void Stop();
  // A run of `queue` is running.
  bool Running(const std::string& queue) const { return running_.count(queue) != 0; }
  // Runs waiting in `queue`.
  std::size_t Waiting(const std::string& queue) const;

  // The runner tells back.
  void Started(const std::string& queue, std::int64_t pid);
  void Exited(const std::string& queue, int exitCode, bool crashed = false);
  // Ended by `signal` after `afterMs` (TERM at its limit, KILL a grace later).
  void Stopped(const std::string& queue, std::int64_t afterMs, StopSignal signal);
  // Still there `afterMs` after KILL was sent: the queue is freed, the process left.
  void Abandoned(const std::string& queue, std::int64_t afterMs);
  void Failed(const std::string& queue, const std::string& reason);

  // Journals `why` a run that will not go (COMMAND_DROPPED).
  void Dropped(const CommandRun& run, const std::string& why);

 private:
  void Ended(const std::string& queue);
  void Note(const char* name, std::string text, std::string detail, const EventRecord& about);
  void Tell(const CommandRun& run, std::string title, std::string text);

  JournalClock& clock_;
  CommandRunner& runner_;
  EventSink& journal_;
  AlertEffects& effects_;
  std::map<std::string, CommandRun> running_;              // by queue
  std::map<std::string, std::deque<CommandRun>> waiting_;  // by queue, in order
};

}  // namespace zornik
