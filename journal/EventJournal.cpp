#include "journal/EventJournal.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>

#include "journal/EventCsv.h"
#include "journal/FileOps.h"

namespace zornik {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRotatedPrefix = "events-";
constexpr std::string_view kRotatedSuffix = ".csv";

bool IsRotatedName(const std::string& name) {
  return name.size() > kRotatedPrefix.size() + kRotatedSuffix.size() &&
         name.compare(0, kRotatedPrefix.size(), kRotatedPrefix) == 0 &&
         name.compare(name.size() - kRotatedSuffix.size(), kRotatedSuffix.size(), kRotatedSuffix) ==
             0;
}

// The last `bytes` of a file (all of it when shorter); empty when it cannot be read or is no
// regular file (a FIFO of that name would hold the open).
std::string ReadTail(const fs::path& file, std::uintmax_t size, std::uintmax_t bytes) {
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) {
    return {};
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    return {};
  }
  const std::uintmax_t from = size > bytes ? size - bytes : 0;
  in.seekg(static_cast<std::streamoff>(from));
  std::string text(static_cast<std::size_t>(size - from), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

std::string ReadAll(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  return ec ? std::string{} : ReadTail(file, size, size);
}

// The sequence number of the last whole record in a file's tail; 0 when there is none.
std::uint64_t LastSeqIn(std::string_view text) {
  std::uint64_t seq = 0;
  ForEachLineBackward(text, [&seq](std::string_view line) {
    if (auto r = ParseEventLine(line)) {
      seq = r->Seq;
      return false;
    }
    return true;
  });
  return seq;
}

// The last sequence number in `file`, read from its end, further back while no whole record is
// found.
std::uint64_t LastSeqOfFile(const fs::path& file) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) {
    return 0;
  }
  for (std::uintmax_t bytes = 8192;; bytes *= 8) {
    const std::uint64_t seq = LastSeqIn(ReadTail(file, size, bytes));
    if (seq != 0 || bytes >= size) {
      return seq;
    }
  }
}

// The largest sequence number of any whole record in the text; 0 when there is none.
std::uint64_t LargestSeqIn(std::string_view text) {
  std::uint64_t seq = 0;
  ForEachLineBackward(text, [&seq](std::string_view line) {
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (auto r = ParseEventLine(line)) {
      seq = std::max(seq, r->Seq);
    }
    return true;
  });
  return seq;
}

// The text is the header alone (with or without its line end).
bool HeaderOnly(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text == kEventsHeader;
}

// The rotated files, oldest first: in the order of their last records' sequence numbers, which
// run on across rotations under the folder's lock. A name carries the time of the record that
// rotated its file, and those times need not grow from one rotation to the next (two programs'
// records handed on late, a clock set back): ordered by name, the reading mixed the files' order
// and the pruning could remove a newer file than it kept.
std::vector<fs::path> RotatedFiles(const fs::path& folder) {
  std::vector<std::pair<std::uint64_t, fs::path>> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (IsRotatedName(name)) {
      files.emplace_back(LastSeqOfFile(it->path()), it->path());
    }
  }
  std::sort(files.begin(), files.end());
  std::vector<fs::path> paths;
  paths.reserve(files.size());
  for (auto& [seq, path] : files) {
    paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

void ForEachLineBackward(std::string_view text, const std::function<bool(std::string_view)>& line) {
  if (text.empty()) {
    return;
  }
  std::size_t end = text.size();
  if (text[end - 1] == '\n') {
    --end;
  }
  for (;;) {
    const std::size_t nl = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
    if (!line(text.substr(begin, end - begin)) || nl == std::string_view::npos) {
      return;
    }
    end = nl;
  }
}

EventJournal::EventJournal(fs::path folder, JournalLimits limits,
                           std::function<void(const std::string&)> onProblem,
                           std::function<void()> onRecovered,
                           std::function<void(const std::string&, const std::string&)> onSetAside)
    : folder_(std::move(folder)),
      limits_(limits),
      onProblem_(std::move(onProblem)),
      onRecovered_(std::move(onRecovered)),
      onSetAside_(std::move(onSetAside)) {}

void EventJournal::Rotate(std::int64_t utcMs) {
  const fs::path current = folder_ / kEventsFileName;
  const std::string stem = std::string(kRotatedPrefix) + FormatUtcForFileName(utcMs);
  fs::path target = folder_ / (stem + std::string(kRotatedSuffix));
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n) {
    target = folder_ / (stem + "-" + std::to_string(n) + std::string(kRotatedSuffix));
  }
  Sync();  // its last records, before it takes another name
  fs::rename(current, target, ec);
  if (ec) {
    return;  // the next record tries again
  }
  SyncFolder(folder_);
  std::vector<fs::path> rotated = RotatedFiles(folder_);
  while (rotated.size() > limits_.KeepRotated) {
    fs::remove(rotated.front(), ec);
    rotated.erase(rotated.begin());
  }
}

// Under the lock, before a record goes into `file` of `size` bytes: the sequence number it
// follows, and the size it will be written after. A file that holds bytes but no readable record
// (a power cut in its first record, a spreadsheet's re-save, zeros) is set aside whole, its bytes
// kept under a name of its own, and a new one is begun: numbered after it, a new record would
// start again at 1, and the file then sorts as the oldest at the next rotation and goes.
std::uintmax_t EventJournal::Begin(const fs::path& file, std::uintmax_t size, std::int64_t utcMs) {
  std::uint64_t here = 0;
  if (size > 0) {
    here = seenWhole_ ? LastSeqOfFile(file) : LargestSeqIn(ReadAll(file));
    seenWhole_ = true;
    if (here == 0 && !HeaderOnly(ReadTail(file, size, kEventsHeader.size() + 2))) {
      const std::string stem = "events.unreadable-" + FormatUtcForFileName(utcMs);
      fs::path aside = folder_ / (stem + ".csv");
      std::error_code ec;
      for (int n = 2; fs::exists(aside, ec); ++n) {
        aside = folder_ / (stem + "-" + std::to_string(n) + ".csv");
      }
      fs::rename(file, aside, ec);
      if (!ec) {
        SyncFolder(folder_);
        size = 0;
        if (onSetAside_) {
          onSetAside_(file.filename().string(), aside.filename().string());
        }
      }
    }
  }
  lastSeq_ = std::max(lastSeq_, here);
  if (here == 0) {
    const std::vector<fs::path> rotated = RotatedFiles(folder_);
    if (!rotated.empty()) {
      lastSeq_ = std::max(lastSeq_, LastSeqOfFile(rotated.back()));
    }
  }
  return size;
}

bool EventJournal::Write(EventRecord& record, std::string& error) {
  std::error_code ec;
  if (fs::create_directories(folder_, ec)) {
    SyncFolder(folder_.parent_path());
  }
  if (ec) {
    error = ec.message();
    return false;
  }
  const FileLock lock(folder_ / kEventsLockName);
  if (!lock.Held()) {
    error = lock.Error();
    return false;
  }
  const fs::path file = folder_ / kEventsFileName;
  std::uintmax_t size = fs::exists(file, ec) ? fs::file_size(file, ec) : 0;
  if (ec) {
    error = ec.message();
    return false;
  }
  if (size >= limits_.RotateBytes) {
    lastSeq_ = std::max(lastSeq_, LastSeqOfFile(file));
    Rotate(record.UtcMs);
    size = fs::exists(file, ec) ? fs::file_size(file, ec) : 0;
  }
  size = Begin(file, size, record.UtcMs);
  std::string bytes;
  if (size == 0) {
    bytes.append(kEventsHeader).append("\r\n");
  } else {
    const std::string tail = ReadTail(file, size, 2);
    if (tail.empty() || tail.back() != '\n') {
      bytes += "\r\n";  // a line left half written: this record starts on a line of its own
    }
  }
  record.Seq = lastSeq_ + 1;
  bytes += FormatEventLine(record);
  std::size_t written = 0;
  if (!AppendOnce(file, bytes, error, false, &written)) {
    record.Seq = 0;
    if (written > 0) {
      // Taken back whole (no one else writes under the lock): a record cut short there would
      // read as one once the next is written after it, beside its copy written again.
      fs::resize_file(file, size, ec);
    }
    return false;
  }
  if (size == 0) {
    SyncFolder(folder_);
  }
  lastSeq_ = record.Seq;
  unsynced_ = true;
  return true;
}

void EventJournal::Sync() {
  if (unsynced_) {
    unsynced_ = false;
    SyncFile(folder_ / kEventsFileName);
  }
}

void EventJournal::Fail(const std::string& error, std::int64_t steadyMs) {
  lastTryMs_ = steadyMs;
  if (!failing_) {
    failing_ = true;
    problem_ = error;
    if (onProblem_) {
      onProblem_(error);
    }
  }
}

bool EventJournal::Append(EventRecord& record, std::int64_t steadyMs) {
  if (failing_) {
    record.Seq = 0;
    pending_.push_back(record);
    if (pending_.size() > limits_.PendingMax) {
      pending_.pop_front();
    }
    Retry(steadyMs);
    return !failing_;
  }
  std::string error;
  if (Write(record, error)) {
    return true;
  }
  pending_.push_back(record);
  Fail(error, steadyMs);
  return false;
}

void EventJournal::Close(std::int64_t steadyMs) {
  if (failing_) {
    lastTryMs_ = steadyMs - limits_.RetryMs;
    Retry(steadyMs);
  }
  Sync();
}

void EventJournal::Retry(std::int64_t steadyMs) {
  if (!failing_ || steadyMs - lastTryMs_ < limits_.RetryMs) {
    return;
  }
  lastTryMs_ = steadyMs;
  while (!pending_.empty()) {
    std::string error;
    if (!Write(pending_.front(), error)) {
      return;
    }
    pending_.pop_front();
  }
  failing_ = false;
  problem_.clear();
  if (onRecovered_) {
    onRecovered_();
  }
}

// ---------------------------------------------------------------------------------------------

std::vector<fs::path> JournalFiles(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  if (fs::exists(folder / kEventsFileName, ec)) {
    files.push_back(folder / kEventsFileName);
  }
  std::vector<fs::path> rotated = RotatedFiles(folder);
  files.insert(files.end(), rotated.rbegin(), rotated.rend());
  return files;
}

namespace {

// Reads the files `read` is given with, again while another program rotated or pruned them in the
// meantime (the listing after the read differs from the one before): a file renamed between the
// listing and its read would be left out whole. A rotation is rare (one a megabyte of records),
// but a read slowed by a busy machine can meet several in a row when records come fast: up to 20
// tries, each costing only while the files keep changing; then the last read stands.
template <typename Read>
void ReadSteadily(const fs::path& folder, Read read) {
  std::vector<fs::path> files = JournalFiles(folder);
  for (int attempt = 0; attempt < 20; ++attempt) {
    read(files);
    std::vector<fs::path> after = JournalFiles(folder);
    if (after == files) {
      return;
    }
    files = std::move(after);
  }
}

JournalRead ReadNewestOf(const std::vector<fs::path>& files, std::size_t limit) {
  JournalRead read;
  for (const fs::path& file : files) {
    if (read.Records.size() >= limit) {
      read.More = true;
      break;
    }
    const std::string text = ReadAll(file);
    ForEachLineBackward(text, [&read, limit](std::string_view line) {
      if (read.Records.size() >= limit) {
        read.More = true;
        return false;
      }
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (auto r = ParseEventLine(line)) {
        read.Records.push_back(std::move(*r));
      } else if (!line.empty() && line != kEventsHeader) {
        ++read.Skipped;
      }
      return true;
    });
  }
  return read;
}

std::optional<EventRecord> LastRecordOfPortIn(const std::vector<fs::path>& files,
                                              const std::string& port) {
  std::optional<EventRecord> found;
  for (const fs::path& file : files) {
    const std::string text = ReadAll(file);
    ForEachLineBackward(text, [&found, &port](std::string_view line) {
      auto r = ParseEventLine(line);
      if (r && r->Port == port) {
        found = std::move(*r);
        return false;
      }
      return true;
    });
    if (found) {
      break;
    }
  }
  return found;
}

}  // namespace

JournalRead ReadNewest(const fs::path& folder, std::size_t limit) {
  JournalRead read;
  ReadSteadily(folder,
               [&](const std::vector<fs::path>& files) { read = ReadNewestOf(files, limit); });
  return read;
}

std::optional<EventRecord> LastRecordOfPort(const fs::path& folder, const std::string& port) {
  std::optional<EventRecord> found;
  ReadSteadily(
      folder, [&](const std::vector<fs::path>& files) { found = LastRecordOfPortIn(files, port); });
  return found;
}

namespace {

// The file's records newer than `afterSeq` into `read`, from its end in growing pieces (a piece's
// first line, maybe cut, is left for the next); true once a record at or below that number or the
// limit is met.
bool ReadFileNewerThan(const fs::path& file, std::uint64_t afterSeq, std::size_t limit,
                       JournalNewer& read) {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(file, ec);
  if (ec) {
    return false;
  }
  // A file renamed by a rotation after events.csv was read holds records read already.
  const std::uint64_t below = read.Records.empty() ? UINT64_MAX : read.Records.back().Seq;
  for (std::uintmax_t bytes = 8192;; bytes *= 8) {
    const std::string text = ReadTail(file, size, bytes);
    const bool whole = bytes >= size;
    std::string_view lines(text);
    if (!whole) {
      const std::size_t nl = lines.find('\n');
      lines.remove_prefix(nl == std::string_view::npos ? lines.size() : nl + 1);
    }
    std::vector<EventRecord> found;
    std::size_t skipped = 0;
    bool stop = false;
    ForEachLineBackward(lines, [&](std::string_view line) {
      if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
      }
      if (auto r = ParseEventLine(line)) {
        if (r->Seq <= afterSeq) {
          read.Met = r->Seq == afterSeq;
          stop = true;
        } else if (r->Seq >= below) {
          // read from the newer file already
        } else if (read.Records.size() + found.size() >= limit) {
          stop = true;
        } else {
          found.push_back(std::move(*r));
        }
      } else if (!line.empty() && line != kEventsHeader) {
        ++skipped;
      }
      return !stop;
    });
    if (stop || whole) {
      read.Records.insert(read.Records.end(), std::make_move_iterator(found.begin()),
                          std::make_move_iterator(found.end()));
      read.Skipped += skipped;
      return stop;
    }
  }
}

}  // namespace

JournalNewer ReadNewerThan(const fs::path& folder, std::uint64_t afterSeq, std::size_t limit) {
  JournalNewer read;
  const fs::path current = folder / kEventsFileName;
  if (ReadFileNewerThan(current, afterSeq, limit, read)) {
    return read;
  }
  for (const fs::path& file : JournalFiles(folder)) {
    if (file != current && ReadFileNewerThan(file, afterSeq, limit, read)) {
      break;
    }
  }
  return read;
}

}  // namespace zornik
