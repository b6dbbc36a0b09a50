// Two programs writing the same history folder: both begin the same day file at the same moment,
// many times over. One header, every record of both read back, none cut.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>

#include "journal/History.h"

namespace zornik::test {
namespace {
namespace fs = std::filesystem;

constexpr std::int64_t kDay0 = 1'780'000'000'000 / kMsPerDay * kMsPerDay;

HistorySample Sample(std::uint8_t port, int i) {
  HistorySample s;
  s.UtcMs = kDay0 + i * 1000LL;
  s.Port = port;
  s.Address = 1;
  s.StatusBits = 0x01;
  s.Values = {24.0F, 27.5F, 1.25F, 80.0F, 25.5F};
  return s;
}

TEST(HistoryWriters, TwoProgramsBeginADayFileAtTheSameMoment) {
  constexpr int kTrials = 100;
  constexpr int kSamples = 3;
  const fs::path base = fs::temp_directory_path() /
                        ("zornik-history-writers-" + std::to_string(std::random_device{}()));
  int damaged = 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const fs::path folder = base / std::to_string(trial);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t children[2];
    for (int k = 0; k < 2; ++k) {
      children[k] = fork();
      ASSERT_GE(children[k], 0);
      if (children[k] == 0) {
        ::close(go[1]);
        char byte = 0;
        [[maybe_unused]] const ssize_t got = ::read(go[0], &byte, 1);  // both start at once
        HistoryWriter writer(folder);
        for (int i = 0; i < kSamples; ++i) {
          writer.Add(Sample(static_cast<std::uint8_t>(k + 1), i), 0);
        }
        writer.Close(0);
        _exit(writer.Failing() ? 2 : 0);
      }
    }
    ::close(go[0]);
    ::close(go[1]);  // the end of the pipe lets both go
    for (pid_t child : children) {
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const auto read = ReadSamples(folder, kDay0, kDay0 + kMsPerDay);
    const auto minutes = ReadMinutes(folder, kDay0, kDay0 + kMsPerDay);
    if (read.Skipped != 0 || read.Records.size() != 2U * kSamples || minutes.Skipped != 0 ||
        minutes.Records.size() != 2U) {
      ++damaged;
    }
  }
  EXPECT_EQ(damaged, 0) << "of " << kTrials << " trials";
  fs::remove_all(base);
}

}  // namespace
}  // namespace zornik::test
