#include <windows.h>

#include "journal/FileOps.h"

namespace zornik {

namespace {

std::string LastError() {
  return "Windows error " + std::to_string(::GetLastError());
}

}  // namespace

bool AppendOnce(const std::filesystem::path& file, std::string_view bytes, std::string& error) {
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file as one
  // piece, whoever else appends.
  HANDLE h = ::CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return false;
  }
  DWORD written = 0;
  const BOOL ok = ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  if (!ok) {
    error = LastError();
  }
  ::CloseHandle(h);
  if (!ok) {
    return false;
  }
  if (written != bytes.size()) {
    error = "short write (disk full?)";
    return false;
  }
  return true;
}

FileLock::FileLock(const std::filesystem::path& lockFile) {
  HANDLE h = ::CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error_ = LastError();
    return;
  }
  handle_ = reinterpret_cast<std::intptr_t>(h);
  OVERLAPPED at{};
  if (!::LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at)) {
    error_ = LastError();
    return;
  }
  held_ = true;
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
