// The two file operations whose form differs between the systems: the append of one record with
// one write, and the folder's lock that two programs writing the same journal take in turn.
// One source file per system (FileOpsPosix.cpp, FileOpsWin32.cpp).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zornik {

// Appends `bytes` to the end of `file` (made when missing) with one write: O_APPEND on POSIX,
// FILE_APPEND_DATA on Windows, so another program's appends never land inside it. False, with
// the system's reason in `error`, when the file cannot be opened or the write is refused or
// short.
bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string& error);

// An exclusive lock on `lockFile` (made when missing), held while the object lives: flock on
// POSIX, LockFileEx on Windows. Waits for another holder.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be made or locked; `Error()` says why.
  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
  std::string error_;
};

}  // namespace zornik
