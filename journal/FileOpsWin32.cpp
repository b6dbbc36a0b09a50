#include <windows.h>

#include <chrono>
#include <thread>

#include "journal/FileOps.h"

namespace zornik {

namespace {

std::string LastError() {
  return "Windows error " + std::to_string(::GetLastError());
}

}  // namespace

bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string& error,
                bool sync, std::size_t* written) {
  if (written != nullptr) {
    *written = 0;
  }
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as one
  // piece, whoever else appends. A folder of that name cannot be opened this way.
  HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    error = "not a regular file";
    return false;
  }
  DWORD done = 0;
  BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
  if (!ok) {
    error = LastError();
  }
  if (written != nullptr) {
    *written = done;
  }
  if (ok && sync && !::FlushFileBuffers(h)) {
    error = LastError();
    ok = FALSE;
  }
  ::CloseHandle(h);
  if (!ok) {
    return false;
  }
  if (done != bytes.size()) {
    error = "short write (disk full?)";
    return false;
  }
  return true;
}

void SyncFile(const std::filesystem::path& file) {
  HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    ::FlushFileBuffers(h);
    ::CloseHandle(h);
  }
}

void SyncFolder(const std::filesystem::path& /*folder*/) {}

FileLock::FileLock(const std::filesystem::path& lockFile, int waitMs) {
  HANDLE h = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = LastError();
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  // Short pauses: a lock taken and let go again and again by another program (records written
  // one after another) must still be had in one of its gaps.
  constexpr auto kPause = std::chrono::microseconds(200);
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK;
  for (;;) {
    OVERLAPPED at{};
    if (::LockFileEx(h, flags, 0, 1, 0, &at)) {
      held_ = true;
      return;
    }
    if (::GetLastError() != ERROR_LOCK_VIOLATION) {
      error_ = LastError();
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
  if (handle_ != -1) {
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    if (held_) {
      OVERLAPPED at{};
      ::UnlockFileEx(h, 0, 1, 0, &at);
    }
    ::CloseHandle(h);
  }
}

}  // namespace zornik
