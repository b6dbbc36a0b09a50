/* Modem lines for pseudo-terminals, preloaded into a Windows test program under Wine.
 *
 * Wine's serial layer asks the port for its modem lines (TIOCMGET) while a WaitCommEvent is
 * pending, and ends the wait at once when the driver cannot answer. A Linux pseudo-terminal has no
 * modem lines, so on a pseudo-terminal every event wait would fail. This shim answers for
 * pseudo-terminals only: DTR, RTS, CTS, DSR and DCD on, and setting lines succeeds; any other
 * device and any other request go to the real ioctl untouched.
 *
 *   cc -shared -fPIC -O2 -o ptymodem.so ptymodem.c -ldl
 *   LD_PRELOAD=$PWD/ptymodem.so wine program.exe
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

/* Unix98 pseudo-terminal slaves have majors 136 to 143. */
static int is_pty_slave(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
         major(st.st_rdev) <= 143;
}

int ioctl(int fd, unsigned long request, ...) {
  static int (*real_ioctl)(int, unsigned long, void*);
  if (real_ioctl == NULL) {
    real_ioctl = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
  }
  va_list ap;
  va_start(ap, request);
  void* arg = va_arg(ap, void*);
  va_end(ap);

  const int saved = errno;
  const int rc = real_ioctl(fd, request, arg);
  if (rc == -1 && (errno == ENOTTY || errno == EINVAL) && is_pty_slave(fd)) {
    if (request == TIOCMGET && arg != NULL) {
      *(int*)arg = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS | TIOCM_DSR | TIOCM_CAR;
      errno = saved;
      return 0;
    }
    if (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) {
      errno = saved;
      return 0;
    }
  }
  return rc;
}
