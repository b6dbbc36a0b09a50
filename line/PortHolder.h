// Who holds a serial line another program has taken: the line is taken with an exclusive flock
// (LinePosix.h), and the system lists every flock with its process in /proc/locks, readable by
// every user. So a program refused a port can name the one that has it ("zornikd, процесс 812"),
// whoever runs it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zornik {

// The process holding a flock on the file (device major, minor, inode) in the text of
// /proc/locks; nothing when none is listed.
std::optional<long> FlockHolder(std::string_view procLocks, unsigned major, unsigned minor,
                                std::uint64_t inode);

// "zornikd, процесс 812" for the process holding the line `path` (its name from /proc), "процесс
// 812" when its name cannot be read; empty when nobody is listed. Linux only.
std::string LineHolder(const std::string& path);

}  // namespace zornik
