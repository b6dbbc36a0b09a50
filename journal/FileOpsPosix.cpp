#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "journal/FileOps.h"

namespace zornik {

bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string& error,
                bool sync, std::size_t* written) {
  if (written != nullptr) {
    *written = 0;
  }
  // O_NONBLOCK: a FIFO of that name must not hold the open until a reader comes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "not a regular file";
    return false;
  }
  ssize_t done = 0;
  do {
    done = ::write(fd, bytes.data(), bytes.size());
  } while (done < 0 && errno == EINTR);
  int writeErrno = errno;
  if (done > 0 && written != nullptr) {
    *written = static_cast<std::size_t>(done);
  }
  if (sync && done >= 0 && ::fdatasync(fd) != 0) {
    writeErrno = errno;
    done = -1;
  }
  ::close(fd);
  if (done < 0) {
    error = std::strerror(writeErrno);
    return false;
  }
  if (static_cast<std::size_t>(done) != bytes.size()) {
    error = "short write (disk full?)";
    return false;
  }
  return true;
}

void SyncFile(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NONBLOCK);
  if (fd >= 0) {
    ::fdatasync(fd);
    ::close(fd);
  }
}

void SyncFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

FileLock::FileLock(const std::filesystem::path& lockFile, int waitMs) {
  const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = std::strerror(errno);
    return;
  }
  handle_ = fd;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // Short pauses: a lock taken and let go again and again by another program (records written
  // one after another) must still be had in one of its gaps.
  constexpr auto kPause = std::chrono::microseconds(200);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      held_ = true;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      error_ = std::strerror(errno);
      return;
    }
    if (Clock::now() >= deadline) {
      error_ = "locked by another program for more than " + std::to_string(waitMs) + " ms";
      return;
    }
    std::this_thread::sleep_for(kPause);
  }
}

FileLock::~FileLock() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));  // lets the lock go
  }
}

}  // namespace zornik
