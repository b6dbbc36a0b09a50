// Two programs recording into the same folder at once: two processes, thousands of records each,
// with rotations between them. Every line must be whole, every sequence number given once, and
// each writer's records in its own order.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <new>
#include <random>
#include <set>
#include <string>

#include "journal/EventCsv.h"
#include "journal/EventJournal.h"
#include "journal/FileOps.h"

namespace zornik::test {
namespace {
namespace fs = std::filesystem;

constexpr int kRecordsEach = 3000;

void Writer(const fs::path& folder, const std::string& port) {
  JournalLimits limits;
  limits.RotateBytes = 128 * 1024;
  limits.KeepRotated = 100;
  EventJournal journal(folder, limits);
  std::int64_t steady = 0;
  for (int i = 0; i < kRecordsEach; ++i) {
    EventRecord r;
    r.UtcMs = 1'800'000'000'000 + i;
    r.Port = port;
    r.Address = 1;
    r.Event = "STATE";
    r.Text = "Состояние устройства";
    r.Detail = std::to_string(i);
    r.Readings = EventReadings{24.75F, 24.0F, 1.2F, 60.0F, 25.0F, 0x0D};
    // The other writer may hold the folder's lock past the wait (it takes it again at once,
    // record after record): the record then waits and is written at the next try, as the
    // program's timers would try it.
    if (!journal.Append(r, steady)) {
      for (int tries = 0; journal.Failing(); ++tries) {
        if (tries == 100) {
          _exit(2);
        }
        steady += 10'000;
        journal.Retry(steady);
      }
    }
  }
  _exit(0);
}

TEST(JournalWriters, TwoProcessesNeverMixLines) {
  std::random_device random;
  const fs::path folder =
      fs::temp_directory_path() / ("zornik-writers-" + std::to_string(random()));
  fs::create_directory(folder);
  pid_t children[2];
  const char* ports[2] = {"COM1", "COM2"};
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      Writer(folder, ports[k]);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const JournalRead read = ReadNewest(folder, 10 * kRecordsEach);
  EXPECT_EQ(read.Skipped, 0U) << "a line mixed or cut";
  ASSERT_EQ(read.Records.size(), 2U * kRecordsEach);
  std::set<std::uint64_t> seqs;
  std::map<std::string, int> next{{"COM1", kRecordsEach - 1}, {"COM2", kRecordsEach - 1}};
  for (const EventRecord& r : read.Records) {  // newest first
    seqs.insert(r.Seq);
    EXPECT_EQ(r.Detail, std::to_string(next[r.Port]--)) << r.Port;
  }
  EXPECT_EQ(seqs.size(), 2U * kRecordsEach);
  EXPECT_EQ(*seqs.begin(), 1U);
  EXPECT_EQ(*seqs.rbegin(), 2U * kRecordsEach);
  EXPECT_GT(JournalFiles(folder).size(), 2U) << "rotations happened meanwhile";
  fs::remove_all(folder);
}

// Full reads while another program writes and rotates: every read holds every record written
// before it began, none left out (a file renamed between the listing and its reading).
TEST(JournalWriters, ReadsWhileAnotherRotatesLeaveNothingOut) {
  constexpr int kRecords = 3000;
  const fs::path folder =
      fs::temp_directory_path() / ("zornik-rotating-" + std::to_string(std::random_device{}()));
  fs::create_directory(folder);
  // How many records the writer has written, where both processes see it.
  void* shared = ::mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  auto* written = new (shared) std::atomic<int>(0);
  const pid_t writer = fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    JournalLimits limits;
    limits.RotateBytes = 4096;
    limits.KeepRotated = 100'000;
    EventJournal journal(folder, limits);
    for (int i = 0; i < kRecords; ++i) {
      EventRecord r;
      r.UtcMs = 1'800'000'000'000 + i;
      r.Port = "COM1";
      r.Event = "STATE";
      r.Detail = std::to_string(i);
      if (!journal.Append(r, 0)) {
        _exit(2);
      }
      written->store(i + 1);
    }
    _exit(0);
  }
  int reads = 0;
  int short_ = 0;
  for (int status = 0; waitpid(writer, &status, WNOHANG) == 0; ++reads) {
    const int before = written->load();
    const JournalRead read = ReadNewest(folder, 1'000'000);
    std::uint64_t expect = read.Records.empty() ? 0 : read.Records.front().Seq;
    bool whole = expect >= static_cast<std::uint64_t>(before);
    for (const EventRecord& r : read.Records) {
      whole = whole && r.Seq == expect--;
    }
    if (!whole || expect != 0) {
      ++short_;
    }
  }
  EXPECT_EQ(short_, 0) << "of " << reads << " reads";
  EXPECT_EQ(ReadNewest(folder, 1'000'000).Records.size(), static_cast<std::size_t>(kRecords));
  ::munmap(shared, sizeof(std::atomic<int>));
  fs::remove_all(folder);
}

// A program that holds the folder's lock and stalls (stopped, on a slow share) holds a record
// back only for the lock's bounded wait: the folder counts as failing, and the record is written
// at a try after the lock is let go.
TEST(JournalWriters, AStalledLockHolderHoldsNoOneForLong) {
  const fs::path folder =
      fs::temp_directory_path() / ("zornik-stalled-" + std::to_string(std::random_device{}()));
  fs::create_directory(folder);
  int held[2];
  int release[2];
  ASSERT_EQ(::pipe(held), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t holder = fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    ::close(release[1]);
    const FileLock lock(folder / kEventsLockName);
    char byte = lock.Held() ? 1 : 0;
    [[maybe_unused]] ssize_t n = ::write(held[1], &byte, 1);
    n = ::read(release[0], &byte, 1);
    _exit(0);
  }
  ::close(release[0]);
  char byte = 0;
  ASSERT_EQ(::read(held[0], &byte, 1), 1);
  ASSERT_EQ(byte, 1);
  EventJournal journal(folder);
  EventRecord r;
  r.UtcMs = 1'800'000'000'000;
  r.Port = "COM1";
  r.Event = "START";
  EXPECT_FALSE(journal.Append(r, 0));
  EXPECT_TRUE(journal.Failing());
  EXPECT_NE(journal.Problem().find("locked"), std::string::npos) << journal.Problem();
  ::close(release[1]);
  ASSERT_EQ(waitpid(holder, nullptr, 0), holder);
  journal.Retry(10'000);
  EXPECT_FALSE(journal.Failing());
  EXPECT_EQ(ReadNewest(folder, 10).Records.size(), 1U);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace zornik::test
