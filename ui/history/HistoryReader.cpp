/*
 * Answers a range from caches that persist between reads. ReadDays brings the cached days up to
 * date from their files and cuts them to the range, Read then merges split minutes, and ReadEvents
 * does the same job for the journal's newest records. The day caches hold one device's records, so
 * Read settles the device before it touches them.
 */
#include "ui/history/HistoryReader.h"

#include <algorithm>
#include <utility>

#include "journal/EventJournal.h"

namespace zornik::ui {

namespace fs = std::filesystem;

namespace {

// The journal's newest records kept for the marks.
constexpr std::size_t kEventsKept = 20'000;

// Division truncates towards zero, so a time before 1970 needs one day less: -1 ms gives quotient
// 0 and remainder -1, hence -kMsPerDay.
std::int64_t DayStart(std::int64_t utcMs) {
  const std::int64_t q = utcMs / kMsPerDay;
  return (utcMs % kMsPerDay < 0 ? q - 1 : q) * kMsPerDay;
}

void Note(std::vector<HistoryDevice>& devices, const HistoryDevice& device) {
  if (std::find(devices.begin(), devices.end(), device) == devices.end()) {
    devices.push_back(device);
  }
}

}  // namespace

HistoryReader::HistoryReader(fs::path dataFolder) : dataFolder_(std::move(dataFolder)) {}

template <typename Record, typename ReadFrom>
std::vector<Record> HistoryReader::ReadDays(std::map<std::int64_t, Day<Record>>& days,
                                            std::int64_t fromMs, std::int64_t toMs,
                                            ReadFrom readFrom, HistoryData& data) {
  const fs::path folder = dataFolder_ / kHistoryFolderName;
  const std::int64_t first = DayStart(fromMs);
  // Only days that overlap the range stay cached, which bounds the memory as the window moves.
  std::erase_if(days, [&](const auto& day) { return day.first < first || day.first >= toMs; });
  for (std::int64_t dayMs = first; dayMs < toMs; dayMs += kMsPerDay) {
    Day<Record>& day = days[dayMs];
    // Reading resumes at the End reached last time, so a day already cached adds just its new
    // records.
    auto read = readFrom(folder, dayMs, day.End);
    // The cached records must go before the new ones are appended, or they would appear twice.
    if (read.Restarted || read.End == 0) {
      day = Day<Record>{};  // made anew, gone, or not a history file
    }
    data.Decoded += read.Records.size();
    for (const Record& record : read.Records) {
      const HistoryDevice device{record.Port, record.Address};
      Note(day.Devices, device);
      // With no device chosen this matches nothing, yet the devices found are still noted.
      if (device == data.Device) {
        day.Records.push_back(record);
      }
    }
    day.End = read.End;
    // Skipped adds up over the resumed reads, while CutShort describes the latest one alone. A day
    // with 2 skipped before, 1 now and a cut end counts 4.
    day.Skipped += read.Skipped;
    day.CutShort = read.CutShort;
    data.Skipped += day.Skipped + (day.CutShort ? 1 : 0);
    for (const HistoryDevice& device : day.Devices) {
      Note(data.Devices, device);
    }
  }
  // One allocation: a year of minutes is some 40 MB.
  std::size_t count = 0;
  for (const auto& [dayMs, day] : days) {
    count += day.Records.size();
  }
  std::vector<Record> records;
  records.reserve(count);
  for (const auto& [dayMs, day] : days) {
    for (const Record& record : day.Records) {
      // Days are cached whole, so the first and last may hold records outside the range.
      if (record.UtcMs >= fromMs && record.UtcMs < toMs) {
        records.push_back(record);
      }
    }
  }
  // The system's clock set back while recording leaves a file out of time order.
  const auto earlier = [](const Record& a, const Record& b) { return a.UtcMs < b.UtcMs; };
  if (!std::is_sorted(records.begin(), records.end(), earlier)) {
    // Stable, so records of equal time keep their file order; sorting also puts equal minutes side
    // by side for the merge in Read.
    std::stable_sort(records.begin(), records.end(), earlier);
  }
  return records;
}

HistoryData HistoryReader::Read(std::int64_t fromMs, std::int64_t toMs, bool minutes,
                                std::optional<HistoryDevice> device) {
  HistoryData data;
  data.FromMs = fromMs;
  data.ToMs = toMs;
  data.Minutes = minutes;
  if (!device) {
    if (const auto newest = NewestSample(dataFolder_ / kHistoryFolderName)) {
      device = HistoryDevice{newest->Port, newest->Address};
    }
  }
  data.Device = device;
  // The cached days were filtered for the previous device and cannot serve another.
  if (device != device_) {
    device_ = device;
    seconds_.clear();
    minutes_.clear();
  }
  if (minutes) {
    data.MinuteRecords = ReadDays(minutes_, fromMs, toMs, ReadMinuteFileFrom, data);
    // A minute a program closed and the next one went on with is kept as two records: one here.
    std::vector<HistoryMinute>& m = data.MinuteRecords;
    // Compacts in place: minutes 1, 1, 2 become the merged 1 and then 2, with kept = 2.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m.size(); ++i) {
      if (kept > 0 && m[kept - 1].UtcMs == m[i].UtcMs) {
        m[kept - 1] = MergeMinutes(m[kept - 1], m[i]);
      } else {
        m[kept++] = m[i];
      }
    }
    m.resize(kept);
  } else {
    data.Samples = ReadDays(seconds_, fromMs, toMs, ReadSampleFileFrom, data);
  }
  ReadEvents(data);
  return data;
}

// The records written since the newest one read; the newest kEventsKept again when that one is
// not met (the journal made anew, or more written since than are kept).
void HistoryReader::ReadEvents(HistoryData& data) {
  bool whole = events_.empty();
  if (!whole) {
    // events_ is held newest first, so its front is where the last read stopped.
    JournalNewer newer = ReadNewerThan(dataFolder_, events_.front().Seq, kEventsKept);
    whole = !newer.Met;
    if (newer.Met) {
      data.EventsRead = newer.Records.size();
      events_.insert(events_.begin(), std::make_move_iterator(newer.Records.begin()),
                     std::make_move_iterator(newer.Records.end()));
      if (events_.size() > kEventsKept) {
        // Drops the oldest records, which are at the end.
        events_.resize(kEventsKept);
      }
    }
  }
  if (whole) {
    JournalRead read = ReadNewest(dataFolder_, kEventsKept);
    data.EventsRead = read.Records.size();
    events_.assign(std::make_move_iterator(read.Records.begin()),
                   std::make_move_iterator(read.Records.end()));
  }
  // Walked backwards to give the events oldest first.
  for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
    if (it->UtcMs >= data.FromMs && it->UtcMs < data.ToMs) {
      data.Events.push_back(*it);
    }
  }
}

HistoryData LoadHistory(const fs::path& dataFolder, std::int64_t fromMs, std::int64_t toMs,
                        bool minutes, std::optional<HistoryDevice> device) {
  // A fresh reader has empty caches, so each call reads everything anew.
  return HistoryReader(dataFolder).Read(fromMs, toMs, minutes, device);
}

}  // namespace zornik::ui
