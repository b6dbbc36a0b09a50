// A process descriptor for a child the test started: readable once the child has ended, so a
// test can wait for an exit with poll() and a deadline instead of sleeping.
//
// Made through the raw system call rather than glibc's wrapper: the wrapper appeared in glibc
// 2.36, and some builds of that release ship <sys/pidfd.h> without C linkage for C++.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace zornik::test {

// The descriptor of process `pid` (close it when done), or -1 with errno set.
inline int OpenProcessFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace zornik::test
