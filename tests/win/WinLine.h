// The lines a Windows test program gets from tests/win/line.py (or, on a Windows machine, from a
// pair of linked COM ports such as a null-modem emulator): the port under test, the device's end
// of the same line, which the test drives itself, and the control port that hangs a line up.
#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "serial/SerialPortWin32.h"

namespace zornik::test {

using Bytes = std::vector<std::uint8_t>;

struct WinLink {
  std::string port;    // "COM10": the port under test
  int portIndex = -1;  // its index for OpenPort: the COM number minus one
  std::string device;  // "COM11": the device's end
};

// The links named in ZORNIK_WIN_LINKS ("COM10:COM11,COM12:COM13"); empty when it is not set.
inline std::vector<WinLink> LinksFromEnvironment() {
  std::vector<WinLink> links;
  const char* text = std::getenv("ZORNIK_WIN_LINKS");
  if (text == nullptr) {
    return links;
  }
  std::string rest = text;
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string pair = rest.substr(0, comma);
    rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
    const std::size_t colon = pair.find(':');
    if (colon == std::string::npos || pair.compare(0, 3, "COM") != 0) {
      throw std::runtime_error("ZORNIK_WIN_LINKS: bad pair " + pair);
    }
    WinLink link;
    link.port = pair.substr(0, colon);
    link.device = pair.substr(colon + 1);
    link.portIndex = std::stoi(link.port.substr(3)) - 1;
    links.push_back(link);
  }
  return links;
}

inline bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Whether line.py gave the program pseudo-terminals with modem lines (its --modem-lines shim), so
// that Wine's event waits work; without them every wait fails at once.
inline bool ModemLinesShimmed() {
  const char* preload = std::getenv("LD_PRELOAD");
  return !RunningUnderWine() || (preload != nullptr && *preload != '\0');
}

// How the line treats event waits, for the figures the tests print.
inline std::string LineMode() {
  return ModemLinesShimmed() ? "event waits work" : "event waits fail at once";
}

// "12.0 ms of CPU in 2.00 s (0.60 %)"; under Wine thread times come in 10 ms steps.
inline std::string CpuText(double cpuSeconds, double wallSeconds) {
  char text[120];
  std::snprintf(text, sizeof text, "%.1f ms of CPU in %.2f s (%.2f %%)%s", cpuSeconds * 1e3,
                wallSeconds, 100.0 * cpuSeconds / wallSeconds,
                RunningUnderWine() ? ", counted in 10 ms steps" : "");
  return text;
}

// A COM port opened plainly (not overlapped) with the monitor's line format, for the device's end
// and the control port. Reads are bounded by the driver's total read time-out.
class ComEnd {
 public:
  explicit ComEnd(const std::string& name) {
    const std::string path = "\\\\.\\" + name;
    handle_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) {
      throw std::runtime_error("cannot open " + name + ", error " + std::to_string(GetLastError()));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    GetCommState(handle_, &dcb);
    ApplyLineSettings(dcb, 3);  // the monitor's own line: 19200 baud, 8N2, DTR and RTS raised
    SetCommState(handle_, &dcb);
    PurgeComm(handle_, PURGE_RXCLEAR | PURGE_TXCLEAR);
  }
  ~ComEnd() { CloseHandle(handle_); }
  ComEnd(const ComEnd&) = delete;
  ComEnd& operator=(const ComEnd&) = delete;

  // Writes all of `bytes`; false when the port took fewer.
  bool Send(const Bytes& bytes) {
    DWORD written = 0;
    return WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

  // Reads until `count` bytes have come or `timeout` has passed; returns what came.
  Bytes Receive(std::size_t count, std::chrono::milliseconds timeout) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (got.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      SetReadTimeout(static_cast<DWORD>(left.count()));
      std::uint8_t chunk[512];
      const DWORD want =
          static_cast<DWORD>(std::min<std::size_t>(sizeof chunk, count - got.size()));
      DWORD n = 0;
      if (!ReadFile(handle_, chunk, want, &n, nullptr)) {
        break;
      }
      got.insert(got.end(), chunk, chunk + n);
    }
    return got;
  }

  // Everything that arrives within `window`.
  Bytes ReceiveFor(std::chrono::milliseconds window) { return Receive(SIZE_MAX, window); }

  HANDLE Handle() const { return handle_; }

 private:
  void SetReadTimeout(DWORD ms) {
    COMMTIMEOUTS t{};
    t.ReadTotalTimeoutConstant = ms;
    t.WriteTotalTimeoutConstant = 2000;
    SetCommTimeouts(handle_, &t);
  }

  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// The control port of line.py.
class LineControl {
 public:
  static bool Available() { return std::getenv("ZORNIK_WIN_CONTROL") != nullptr; }
  LineControl() : end_(std::getenv("ZORNIK_WIN_CONTROL")) {}

  // Closes the far end of link `index`: the port under test sees its line hang up for good.
  bool Hangup(std::size_t index) {
    const std::string command = "hangup " + std::to_string(index) + "\n";
    if (!end_.Send(Bytes(command.begin(), command.end()))) {
      return false;
    }
    const Bytes answer = end_.Receive(3, std::chrono::seconds(5));
    return answer == Bytes{'o', 'k', '\n'};
  }

 private:
  ComEnd end_;
};

inline double Seconds(const FILETIME& t) {
  return static_cast<double>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) |
                             t.dwLowDateTime) /
         1e7;
}

// Kernel plus user time of a thread, in seconds.
inline double ThreadCpuSeconds(HANDLE thread) {
  FILETIME created, exited, kernel, user;
  if (!GetThreadTimes(thread, &created, &exited, &kernel, &user)) {
    return -1.0;
  }
  return Seconds(kernel) + Seconds(user);
}

// Kernel plus user time of the whole process, in seconds.
inline double ProcessCpuSeconds() {
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return Seconds(kernel) + Seconds(user);
}

// CPU seconds of `thread` and of the whole process over `window` of wall time.
struct CpuUse {
  double thread;
  double process;
  double wall;
};

inline CpuUse MeasureCpu(HANDLE thread, std::chrono::milliseconds window) {
  const double threadBefore = ThreadCpuSeconds(thread);
  const double processBefore = ProcessCpuSeconds();
  const auto wallBefore = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(window);  // the measuring window
  return {ThreadCpuSeconds(thread) - threadBefore, ProcessCpuSeconds() - processBefore,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count()};
}

// Waits until `condition` holds, at most `timeout`; returns whether it held.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace zornik::test
