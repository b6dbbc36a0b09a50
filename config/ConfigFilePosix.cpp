// File operations on "config.ini" for POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "config/ConfigFile.h"

namespace zornik {
namespace {

// Closes a descriptor when it goes out of scope, unless released.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether the close succeeded (it can report a delayed write error).
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    if (n == 0) {
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The file a save replaces: a symbolic link is followed, so that the link stays and its target
// gets the new content.
std::filesystem::path SaveTarget(const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (!ec) {
      return target.is_absolute() ? target : path.parent_path() / target;
    }
  }
  return path;
}

std::filesystem::path TemporaryBeside(const std::filesystem::path& target) {
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name.append(target.filename().string());
  name.append(".new-");
  name.append(std::to_string(::getpid()));
  name.append("-");
  name.append(std::to_string(counter++));
  return target.parent_path() / name;
}

}  // namespace

std::FILE* OpenForReading(const std::filesystem::path& path) {
  return std::fopen(path.c_str(), "rb");
}

bool SaveConfigText(const std::filesystem::path& path, std::string_view text) {
  const std::filesystem::path target = SaveTarget(path);

  // An existing file must accept writing: a write-protected file (or a directory of that name)
  // refuses the save, although a rename into its directory would replace it regardless.
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) {
    return false;
  }
  if (exists) {
    Descriptor probe(::open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!probe.valid() || !S_ISREG(old.st_mode)) {
      return false;
    }
  }

  const std::filesystem::path temporary = TemporaryBeside(target);
  Descriptor out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666));
  if (!out.valid()) {
    return false;
  }
  bool ok = true;
  if (exists) {
    // Keep the old file's permissions (and owner, where we may set it).
    ok = ::fchmod(out.get(), old.st_mode & 07777) == 0;
    if (ok && ::geteuid() == 0) {
      [[maybe_unused]] const int ignored = ::fchown(out.get(), old.st_uid, old.st_gid);
    }
  }
  ok = ok && WriteAll(out.get(), text);
  ok = ok && ::fsync(out.get()) == 0;
  ok = out.Close() && ok;
  ok = ok && ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place already, so this is best effort.
  const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
  Descriptor dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd.valid()) {
    ::fsync(dirfd.get());
  }
  return true;
}

}  // namespace zornik
