#include "line/PortHolder.h"

#include <charconv>
#include <vector>

namespace zornik {
namespace {

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') {
      ++i;
    }
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') {
      ++i;
    }
    if (i > start) {
      fields.push_back(line.substr(start, i - start));
    }
  }
  return fields;
}

template <typename T>
bool Number(std::string_view text, T& out, int base) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out, base);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::optional<long> FlockHolder(std::string_view procLocks, unsigned major, unsigned minor,
                                std::uint64_t inode) {
  while (!procLocks.empty()) {
    const std::size_t end = procLocks.find('\n');
    const std::string_view line = procLocks.substr(0, end);
    procLocks = end == std::string_view::npos ? std::string_view{} : procLocks.substr(end + 1);
    // "1: FLOCK  ADVISORY  WRITE 812 00:05:1234 0 EOF"; a blocked waiter's line has "->" first.
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 6 || f[1] != "FLOCK") {
      continue;
    }
    const std::string_view id = f[5];
    const std::size_t a = id.find(':');
    const std::size_t b = id.find(':', a == std::string_view::npos ? a : a + 1);
    unsigned lockMajor = 0;
    unsigned lockMinor = 0;
    std::uint64_t lockInode = 0;
    long pid = 0;
    if (a == std::string_view::npos || b == std::string_view::npos ||
        !Number(id.substr(0, a), lockMajor, 16) ||
        !Number(id.substr(a + 1, b - a - 1), lockMinor, 16) ||
        !Number(id.substr(b + 1), lockInode, 10) || !Number(f[4], pid, 10)) {
      continue;
    }
    if (lockMajor == major && lockMinor == minor && lockInode == inode && pid > 0) {
      return pid;
    }
  }
  return std::nullopt;
}

}  // namespace zornik
