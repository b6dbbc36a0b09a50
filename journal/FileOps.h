// The file operations whose form differs between the systems: the append of one piece with one
// write (and, when asked, down to the disk itself), the folder's entries made durable, and the
// folder's lock that programs writing the same files take in turn. One source file per system
// (FileOpsPosix.cpp, FileOpsWin32.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace zornik {

// Appends `bytes` to the end of `file` (made when missing) with one write: O_APPEND on POSIX,
// FILE_APPEND_DATA on Windows, so another program's appends never land inside it. Only a regular
// file is written: anything else of that name (a folder, a FIFO, a device) is refused at once,
// without waiting on it. With `sync` the bytes reach the disk itself before it returns
// (fdatasync, FlushFileBuffers). False, with the system's reason in `error`, when the file cannot
// be opened or the write is refused or short; `written` (when given) says how many bytes landed
// all the same.
bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string& error,
                bool sync = false, std::size_t* written = nullptr);

// The bytes written to `file` so far reach the disk itself (nothing when it cannot be opened).
void SyncFile(const std::filesystem::path& file);

// After a file was made, renamed or removed in `folder`: the folder's entries reach the disk
// (fsync of the folder on POSIX; Windows' file system keeps its entries itself).
void SyncFolder(const std::filesystem::path& folder);

// How long a lock is waited for: a holder that stalls (a stopped program, a slow share) must not
// hold the caller longer; the caller counts the folder as failing and tries again later.
inline constexpr int kLockWaitMs = 250;

// An exclusive lock on `lockFile` (made when missing), held while the object lives: flock on
// POSIX, LockFileEx on Windows. Waits at most `waitMs` for another holder.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lockFile, int waitMs = kLockWaitMs);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // False when the lock file could not be made or locked in time; `Error()` says why.
  bool Held() const { return held_; }
  const std::string& Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  bool held_ = false;
  std::string error_;
};

}  // namespace zornik
