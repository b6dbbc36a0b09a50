// Two programs recording into the same folder at once: two processes, thousands of records each,
// with rotations between them. Every line must be whole, every sequence number given once, and
// each writer's records in its own order.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>

#include "journal/EventCsv.h"
#include "journal/EventJournal.h"

namespace zornik::test {
namespace {
namespace fs = std::filesystem;

constexpr int kRecordsEach = 3000;

void Writer(const fs::path& folder, const std::string& port) {
  JournalLimits limits;
  limits.RotateBytes = 128 * 1024;
  limits.KeepRotated = 100;
  EventJournal journal(folder, limits);
  for (int i = 0; i < kRecordsEach; ++i) {
    EventRecord r;
    r.UtcMs = 1'800'000'000'000 + i;
    r.Port = port;
    r.Address = 1;
    r.Event = "STATE";
    r.Text = "Состояние устройства";
    r.Detail = std::to_string(i);
    r.Readings = EventReadings{24.75F, 24.0F, 1.2F, 60.0F, 25.0F, 0x0D};
    if (!journal.Append(r, 0)) {
      _exit(2);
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

}  // namespace
}  // namespace zornik::test
