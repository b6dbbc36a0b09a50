// The journal on real folders: the header and the sequence across restarts, the rotation (by the
// records' own clock), a line left half written, a folder that cannot be written, and the reading
// from the newest end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "journal/EventCsv.h"
#include "journal/EventJournal.h"

namespace zornik::test {
namespace fs = std::filesystem;

class JournalDir : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
      const auto candidate =
          fs::temp_directory_path() / ("zornik-journal-" + std::to_string(random()));
      if (fs::create_directory(candidate)) {
        dir_ = candidate;
      }
    }
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  static std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static void Write(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  static EventRecord Record(std::int64_t utcMs, const std::string& event = "START") {
    EventRecord r;
    r.UtcMs = utcMs;
    r.OffsetMinutes = 180;
    r.Port = "COM1";
    r.Event = event;
    r.Text = "Программа запущена";
    return r;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) {
      names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

namespace {

constexpr std::int64_t kT0 = 1'800'000'000'000;  // 2027-01-15T08:00:00.000Z

TEST_F(JournalDir, HeaderOnceAndTheSequenceAcrossRestarts) {
  const fs::path folder = dir_ / "zornik";  // made by the first record
  for (int run = 0; run < 2; ++run) {
    EventJournal journal(folder);
    for (int i = 0; i < 3; ++i) {
      EventRecord r = Record(kT0 + run * 10 + i);
      ASSERT_TRUE(journal.Append(r, 0));
      EXPECT_EQ(r.Seq, static_cast<std::uint64_t>(run * 3 + i + 1));
    }
  }
  const std::string text = Read(folder / kEventsFileName);
  EXPECT_EQ(text.substr(0, kEventsHeader.size() + 2), std::string(kEventsHeader) + "\r\n");
  EXPECT_EQ(text.find(kEventsHeader, 1), std::string::npos);
  const JournalRead read = ReadNewest(folder, 100);
  ASSERT_EQ(read.Records.size(), 6U);
  EXPECT_EQ(read.Records.front().Seq, 6U);
  EXPECT_EQ(read.Records.back().Seq, 1U);
  EXPECT_EQ(read.Skipped, 0U);
}

TEST_F(JournalDir, RotatedByTheRecordsClockKeepingTheNewest) {
  JournalLimits limits;
  limits.RotateBytes = 1000;
  limits.KeepRotated = 3;
  EventJournal journal(dir_, limits);
  for (int i = 0; i < 60; ++i) {
    EventRecord r = Record(kT0 + i * 1000);
    ASSERT_TRUE(journal.Append(r, 0));
  }
  // About 100 bytes a line: each file takes 10 records, its header and then goes at the 11th.
  const std::vector<fs::path> files = JournalFiles(dir_);
  ASSERT_EQ(files.size(), 4U);
  EXPECT_EQ(files[0].filename(), kEventsFileName);
  std::uint64_t next = 60;
  for (const fs::path& file : files) {
    const std::string text = Read(file);
    EXPECT_EQ(text.rfind(kEventsHeader, 0), 0U) << file;
    EXPECT_LT(text.size(), 1000U + 200U) << file;
    const JournalRead one = [&] {
      JournalRead r;
      ForEachLineBackward(text, [&r](std::string_view line) {
        if (auto rec = ParseEventLine(line)) {
          r.Records.push_back(*rec);
        }
        return true;
      });
      return r;
    }();
    ASSERT_FALSE(one.Records.empty());
    EXPECT_EQ(one.Records.front().Seq, next) << file << ": the sequence runs on across files";
    next = one.Records.back().Seq - 1;
    if (file.filename() != kEventsFileName) {
      // Named by the time of the record that found the file full: the one after its last.
      EXPECT_EQ(file.filename().string(),
                "events-" +
                    FormatUtcForFileName(kT0 + static_cast<std::int64_t>(one.Records.front().Seq) *
                                                   1000) +
                    ".csv");
    }
  }
  EXPECT_EQ(Names().size(), 5U) << "events.csv, 3 rotated and the lock";
}

// A clock set back between rotations (or two programs' records handed on late): the files still
// read in the order they were written, and the pruning keeps the newest.
TEST_F(JournalDir, RotatedFilesInTheirOrderWhenTheClockGoesBack) {
  JournalLimits limits;
  limits.RotateBytes = 1000;
  limits.KeepRotated = 3;
  EventJournal journal(dir_, limits);
  for (int i = 0; i < 60; ++i) {
    EventRecord r = Record(kT0 - i * 1000);
    ASSERT_TRUE(journal.Append(r, 0));
  }
  const JournalRead read = ReadNewest(dir_, 1000);
  ASSERT_FALSE(read.Records.empty());
  EXPECT_EQ(read.Records.front().Seq, 60U);
  for (std::size_t i = 1; i < read.Records.size(); ++i) {
    EXPECT_EQ(read.Records[i].Seq + 1, read.Records[i - 1].Seq) << "record " << i;
  }
  EXPECT_EQ(JournalFiles(dir_).size(), 4U) << "events.csv and the 3 newest rotated files";
  EXPECT_GT(read.Records.size(), 20U);
}

TEST_F(JournalDir, AtOneMebibyteTwentyRotatedKept) {
  for (int i = 0; i < 21; ++i) {  // old rotated files: the oldest must go
    Write(dir_ / ("events-2025-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) +
                  "T00-00-00.000Z.csv"),
          std::string(kEventsHeader) + "\r\n");
  }
  EventRecord full = Record(kT0 - 1);
  full.Seq = 77;
  std::string text = std::string(kEventsHeader) + "\r\n";
  while (text.size() < (1U << 20) - 100) {
    text += FormatEventLine(full);
  }
  Write(dir_ / kEventsFileName, text);
  {
    EventJournal journal(dir_);
    EventRecord r = Record(kT0);
    ASSERT_TRUE(journal.Append(r, 0));
    EXPECT_EQ(r.Seq, 78U);
    EXPECT_EQ(JournalFiles(dir_).size(), 22U) << "not yet full";
  }
  Write(dir_ / kEventsFileName, Read(dir_ / kEventsFileName) + std::string(200, ' ') + "\r\n");
  EventJournal journal(dir_);
  EventRecord r = Record(kT0 + 5);
  ASSERT_TRUE(journal.Append(r, 0));
  EXPECT_EQ(r.Seq, 79U);
  const std::vector<fs::path> files = JournalFiles(dir_);
  ASSERT_EQ(files.size(), 21U);
  EXPECT_EQ(files[1].filename(), "events-" + FormatUtcForFileName(kT0 + 5) + ".csv");
  EXPECT_EQ(files.back().filename(), "events-2025-01-03T00-00-00.000Z.csv");
  EXPECT_EQ(Read(dir_ / kEventsFileName).rfind(kEventsHeader, 0), 0U);
}

TEST_F(JournalDir, HalfLineSkippedAndTheNextRecordOnALineOfItsOwn) {
  EventRecord whole = Record(kT0);
  whole.Seq = 5;
  const std::string line = FormatEventLine(whole);
  Write(dir_ / kEventsFileName,
        std::string(kEventsHeader) + "\r\n" + line + line.substr(0, line.size() / 2));
  EventJournal journal(dir_);
  EventRecord r = Record(kT0 + 1, "STOP");
  ASSERT_TRUE(journal.Append(r, 0));
  EXPECT_EQ(r.Seq, 6U);
  const std::string text = Read(dir_ / kEventsFileName);
  EXPECT_NE(text.find(line.substr(0, line.size() / 2) + "\r\n" + FormatEventLine(r)),
            std::string::npos);
  const JournalRead read = ReadNewest(dir_, 10);
  ASSERT_EQ(read.Records.size(), 2U);
  EXPECT_EQ(read.Records[0].Event, "STOP");
  EXPECT_EQ(read.Skipped, 1U);
  EXPECT_EQ(LastRecordOfPort(dir_, "COM1")->Event, "STOP");
  EXPECT_FALSE(LastRecordOfPort(dir_, "COM2").has_value());
}

TEST_F(JournalDir, LinesEditedByHandSkippedAndCounted) {
  EventRecord r = Record(kT0);
  r.Seq = 1;
  Write(dir_ / kEventsFileName, std::string(kEventsHeader) + "\r\n" + FormatEventLine(r) +
                                    "a note typed in\r\n\r\n1,2,3\r\n" + FormatEventLine(r));
  const JournalRead read = ReadNewest(dir_, 10);
  EXPECT_EQ(read.Records.size(), 2U);
  EXPECT_EQ(read.Skipped, 2U);
}

TEST_F(JournalDir, NewestFirstUpToTheLimitAcrossFiles) {
  JournalLimits limits;
  limits.RotateBytes = 1000;
  EventJournal journal(dir_, limits);
  for (int i = 0; i < 50; ++i) {
    EventRecord r = Record(kT0 + i);
    ASSERT_TRUE(journal.Append(r, 0));
  }
  const JournalRead some = ReadNewest(dir_, 25);
  ASSERT_EQ(some.Records.size(), 25U);
  EXPECT_TRUE(some.More);
  for (std::size_t i = 0; i < some.Records.size(); ++i) {
    EXPECT_EQ(some.Records[i].Seq, 50U - i);
  }
  const JournalRead all = ReadNewest(dir_, 1000);
  EXPECT_EQ(all.Records.size(), 50U);
  EXPECT_FALSE(all.More);
}

// A file where the folder should be: said once, kept in memory, tried again every 10 s, written in
// order when the folder can be made.
TEST_F(JournalDir, UnwritableFolderSaidOnceRetriedEveryTenSeconds) {
  const fs::path folder = dir_ / "zornik";
  Write(folder, "not a folder");
  std::vector<std::string> said;
  int recovered = 0;
  EventJournal journal(
      folder, {}, [&said](const std::string& why) { said.push_back(why); },
      [&recovered] { ++recovered; });
  EventRecord a = Record(kT0, "START");
  EXPECT_FALSE(journal.Append(a, 1000));
  EventRecord b = Record(kT0 + 1, "DEVICE_CHOSEN");
  EXPECT_FALSE(journal.Append(b, 5000));
  journal.Retry(10'999);
  EXPECT_TRUE(journal.Failing());
  ASSERT_EQ(said.size(), 1U);
  EXPECT_FALSE(said[0].empty());
  EXPECT_EQ(journal.Pending(), 2U);

  fs::remove(folder);
  journal.Retry(10'999);  // not yet 10 s since the last try at 1 s
  EXPECT_TRUE(journal.Failing());
  EXPECT_FALSE(fs::exists(folder));
  journal.Retry(11'000);
  EXPECT_FALSE(journal.Failing());
  EXPECT_EQ(recovered, 1);
  EXPECT_EQ(said.size(), 1U);
  EventRecord c = Record(kT0 + 2, "STOP");
  EXPECT_TRUE(journal.Append(c, 11'001));
  EXPECT_EQ(c.Seq, 3U);
  const JournalRead read = ReadNewest(folder, 10);
  ASSERT_EQ(read.Records.size(), 3U);
  EXPECT_EQ(read.Records[2].Event, "START");
  EXPECT_EQ(read.Records[1].Event, "DEVICE_CHOSEN");
  EXPECT_EQ(read.Records[0].Event, "STOP");
}

// events.csv left with no readable record beside the rotated files (a power cut in its first
// record, a spreadsheet's re-save, zeros): the next record goes on from the rotated file's last
// number, never from 1 (it would sort as the oldest file and go at the next rotation), and the
// file's bytes are set aside whole under a name of their own.
TEST_F(JournalDir, NumbersGoOnPastACurrentFileWithNoRecord) {
  EventRecord last = Record(kT0);
  last.Seq = 45;
  const std::string header = std::string(kEventsHeader) + "\r\n";
  const std::string line = FormatEventLine(last);
  std::string semicolons = line;
  std::replace(semicolons.begin(), semicolons.end(), ',', ';');
  const struct {
    const char* name;
    std::string text;
    bool setAside;
  } cases[] = {
      {"header only", header, false},
      {"header and half a record", header + line.substr(0, line.size() / 2), true},
      {"zeros", header + std::string(300, '\0'), true},
      {"re-saved with semicolons", std::string(kEventsHeader) + "\r\n" + semicolons, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir_ / std::to_string(++n);
    fs::create_directory(folder);
    Write(folder / "events-2027-01-14T08-00-00.000Z.csv", header + line);
    Write(folder / kEventsFileName, c.text);
    std::vector<std::string> setAside;
    EventJournal journal(folder, {}, {}, {},
                         [&](const std::string& file, const std::string& aside) {
                           setAside.push_back(file + " " + aside);
                         });
    EventRecord r = Record(kT0 + 1000, "START");
    ASSERT_TRUE(journal.Append(r, 0));
    EXPECT_EQ(r.Seq, 46U);
    const JournalRead read = ReadNewest(folder, 10);
    ASSERT_EQ(read.Records.size(), 2U);
    EXPECT_EQ(read.Records[0].Seq, 46U);
    EXPECT_EQ(read.Records[1].Seq, 45U);
    ASSERT_EQ(setAside.size(), c.setAside ? 1U : 0U);
    if (c.setAside) {
      const std::string aside = setAside[0].substr(setAside[0].find(' ') + 1);
      EXPECT_EQ(Read(folder / aside), c.text);
      EXPECT_EQ(Read(folder / kEventsFileName), header + FormatEventLine(r));
    }
  }
}

// Records waiting on a folder that failed are written at the program's end when the folder takes
// them again, whenever the last try was: the next start finds the STOP and says no unclean stop.
TEST_F(JournalDir, WaitingRecordsHaveALastTryAtTheEnd) {
  const fs::path folder = dir_ / "zornik";
  Write(folder, "not a folder");
  EventJournal journal(folder);
  for (const char* event : {"START", "DEVICE_CHOSEN", "STOP"}) {
    EventRecord r = Record(kT0, event);
    EXPECT_FALSE(journal.Append(r, 1000));
  }
  fs::remove(folder);
  journal.Close(4000);  // 3 s after the last try: the retry's 10 s have not passed
  EXPECT_FALSE(journal.Failing());
  ASSERT_EQ(ReadNewest(folder, 10).Records.size(), 3U);
  EXPECT_EQ(LastRecordOfPort(folder, "COM1")->Event, "STOP");
}

#ifndef _WIN32
// No right to write into the folder. As the superuser the rights do not bind: run it again as an
// ordinary user (tests/as-unprivileged.sh, journal_test_unprivileged).
TEST_F(JournalDir, RefusedByPermissions) {
  if (::geteuid() == 0) {
    GTEST_SKIP() << "the superuser writes anywhere";
  }
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  int said = 0;
  EventJournal journal(dir_, {}, [&said](const std::string&) { ++said; });
  EventRecord r = Record(kT0);
  EXPECT_FALSE(journal.Append(r, 0));
  EXPECT_FALSE(journal.Append(r, 1));
  EXPECT_EQ(said, 1);
  fs::permissions(dir_, fs::perms::owner_all);
  journal.Retry(10'000);
  EXPECT_FALSE(journal.Failing());
  EXPECT_EQ(ReadNewest(dir_, 10).Records.size(), 2U);
}
#endif

// Read on from a sequence number: only the newer records, across a rotation and from pieces of
// a file bigger than the first one read from its end; a number above the newest (a journal made
// anew) is not met.
TEST_F(JournalDir, NewerThanASequenceNumber) {
  {
    EventJournal journal(dir_);
    for (int i = 0; i < 300; ++i) {
      EventRecord r = Record(kT0 + i);
      ASSERT_TRUE(journal.Append(r, 0));
    }
  }
  ASSERT_GT(fs::file_size(dir_ / kEventsFileName), 8192U * 2);
  JournalLimits limits;
  limits.RotateBytes = 1000;
  EventJournal small(dir_ / "rotated", limits);
  for (int i = 0; i < 50; ++i) {
    EventRecord r = Record(kT0 + i);
    ASSERT_TRUE(small.Append(r, 0));
  }
  struct Case {
    const char* folder;
    std::uint64_t after;
    std::size_t limit;
    std::uint64_t newest, count;
    bool met;
  };
  const Case cases[] = {
      {"", 1, 1000, 300, 299, true},     {"", 300, 1000, 0, 0, true},
      {"", 310, 1000, 0, 0, false},      {"", 0, 10, 300, 10, false},
      {"rotated", 5, 100, 50, 45, true}, {"rotated", 48, 100, 50, 2, true},
  };
  for (const Case& c : cases) {
    const JournalNewer read = ReadNewerThan(dir_ / c.folder, c.after, c.limit);
    ASSERT_EQ(read.Records.size(), c.count) << c.folder << " after " << c.after;
    for (std::size_t i = 0; i < read.Records.size(); ++i) {
      EXPECT_EQ(read.Records[i].Seq, c.newest - i);
    }
    EXPECT_EQ(read.Met, c.met) << c.folder << " after " << c.after;
    EXPECT_EQ(read.Skipped, 0U);
  }
}

}  // namespace
}  // namespace zornik::test
