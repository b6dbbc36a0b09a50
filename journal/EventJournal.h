// journal/ owns the files of what happened: the event journal (EventRecord, EventCsv, the event
// names, events.csv and its rotated files) and the readings' history (its format, writer and
// reading), and the folder they live in. No Qt; it includes nothing of the program's above it.
//
// The journal's folder: events.csv, the rotated events-<UTC date and time>.csv beside it, and
// events.lock, which programs writing the same folder take in turn for each record (the sequence
// number, the rotation and the append are one step). The files only keep what they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "journal/EventRecord.h"

namespace zornik {

inline constexpr const char* kEventsFileName = "events.csv";
inline constexpr const char* kEventsLockName = "events.lock";

struct JournalLimits {
  std::uintmax_t RotateBytes = 1U << 20;  // events.csv is renamed once it holds this much
  std::size_t KeepRotated = 20;           // the newest rotated files kept
  std::int64_t RetryMs = 10'000;          // an unwritable folder is tried again this often
  std::size_t PendingMax = 10'000;        // records kept in memory meanwhile (the oldest go)
};

class EventJournal {
 public:
  // `onProblem` is called once when the folder stops taking records (with the reason),
  // `onRecovered` once when it takes them again, `onSetAside` when an events.csv that holds no
  // readable record was renamed (its name and the new one) and a new one begun.
  EventJournal(std::filesystem::path folder, JournalLimits limits = {},
               std::function<void(const std::string&)> onProblem = {},
               std::function<void()> onRecovered = {},
               std::function<void(const std::string&, const std::string&)> onSetAside = {});

  const std::filesystem::path& Folder() const { return folder_; }

  // Writes the record with one append that reaches the disk, its sequence number given (one
  // above the largest in events.csv and the newest rotated file, across restarts and rotations).
  // While the folder cannot be written, the record waits in memory (with sequence number 0) and
  // false is returned; Retry writes it later.
  bool Append(EventRecord& record, std::int64_t steadyMs);
  // While the folder fails: at most every RetryMs, tries to write the waiting records.
  void Retry(std::int64_t steadyMs);
  // The program ends: one last try for the waiting records, whenever the last one was; then
  // what was written reaches the disk.
  void Close(std::int64_t steadyMs);
  // What was written since the last call reaches the disk itself. Called on the program's timers
  // (at most half a second after a record), never in the middle of an exchange on the line: a
  // sync can hold every thread of the process for a while (under Wine, its server).
  void Sync();

  bool Failing() const { return failing_; }
  const std::string& Problem() const { return problem_; }
  std::size_t Pending() const { return pending_.size(); }

 private:
  bool Write(EventRecord& record, std::string& error);
  void Rotate(std::int64_t utcMs);
  std::uintmax_t Begin(const std::filesystem::path& file, std::uintmax_t size, std::int64_t utcMs);
  void Fail(const std::string& error, std::int64_t steadyMs);

  std::filesystem::path folder_;
  JournalLimits limits_;
  std::function<void(const std::string&)> onProblem_;
  std::function<void()> onRecovered_;
  std::function<void(const std::string&, const std::string&)> onSetAside_;
  bool failing_ = false;
  std::string problem_;
  std::int64_t lastTryMs_ = 0;
  std::uint64_t lastSeq_ = 0;  // the last number this journal gave or saw
  bool seenWhole_ = false;
  bool unsynced_ = false;  // a record was written since the last sync     // events.csv was read
                           // whole for its largest number
  std::deque<EventRecord> pending_;
};

// ---------------------------------------------------------------------------------------------
// Reading.

// The events files of `folder`, newest first: events.csv, then the rotated ones in the order of
// their records.
std::vector<std::filesystem::path> JournalFiles(const std::filesystem::path& folder);

struct JournalRead {
  std::vector<EventRecord> Records;  // newest first
  std::size_t Skipped = 0;           // lines that are no record (cut short, edited by hand)
  bool More = false;                 // older records are left unread
};

// Up to `limit` records, the newest first, read from the newest end of the newest file on. Read
// again when another program rotated or pruned the files meanwhile, so no file is left out.
JournalRead ReadNewest(const std::filesystem::path& folder, std::size_t limit);

// The last record whose port is `port`; nothing when the journal has none.
std::optional<EventRecord> LastRecordOfPort(const std::filesystem::path& folder,
                                            const std::string& port);

// The lines of a file's text from its end: calls `line` for each, newest first, until it returns
// false. A line's CR is left on; an empty last piece (the text ends with a line end) is no line.
void ForEachLineBackward(std::string_view text, const std::function<bool(std::string_view)>& line);

struct JournalNewer {
  std::vector<EventRecord> Records;  // newest first
  std::size_t Skipped = 0;           // lines among them that are no record
  bool Met = false;  // the record of the sequence number asked was met: nothing newer is unread
};

// The records with a sequence number above `afterSeq`, newest first, up to `limit`: read from the
// newest end of events.csv back to the first record at or below that number (into the rotated
// files only when it is not in events.csv), so a reader that keeps the newest number it has read
// reads only what was written since.
JournalNewer ReadNewerThan(const std::filesystem::path& folder, std::uint64_t afterSeq,
                           std::size_t limit);

}  // namespace zornik
