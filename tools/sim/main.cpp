// zornik-sim: plays ZORNIK UPS devices as Modbus RTU slaves on a pseudo-terminal or a serial
// device. This file is the program's input and output only: the line, the signals, the link and
// the trace. What the devices answer and when is decided by SimBus.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "line/PortNames.h"
#include "tools/sim/RequestFramer.h"
#include "tools/sim/SimBus.h"
#include "tools/sim/SimLine.h"
#include "tools/sim/SimOptions.h"
#include "tools/sim/TransmitQueue.h"

namespace zornik::sim {
namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int sig) {
  const int saved = errno;
  const auto c = static_cast<unsigned char>(sig);
  [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &c, 1);
  errno = saved;
}

bool InstallSignals() {
  if (pipe2(gSignalPipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    return false;
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    if (sigaction(sig, &sa, nullptr) != 0) {
      return false;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  return true;
}

class Trace {
 public:
  bool Open(const SimOptions& o) {
    if (!o.trace) {
      return true;
    }
    if (o.traceFile.empty()) {
      out_ = stderr;
      return true;
    }
    out_ = std::fopen(o.traceFile.c_str(), "we");
    own_ = out_ != nullptr;
    return own_;
  }
  ~Trace() {
    if (own_) {
      std::fclose(out_);
    }
  }
  void Line(double nowMs, TraceKind kind, std::span<const std::uint8_t> bytes) {
    if (out_ == nullptr || kind == TraceKind::kNone) {
      return;
    }
    const std::string line = TraceLine(nowMs, kind, bytes);
    std::fputs(line.c_str(), out_);
    std::fflush(out_);
  }

 private:
  std::FILE* out_ = nullptr;
  bool own_ = false;
};

class Simulator {
 public:
  Simulator(const SimOptions& options, SimLine& line, Trace& trace)
      : line_(line),
        trace_(trace),
        waiter_(line.fd(), gSignalPipe[0]),
        bus_(options.bus),
        framer_(FrameSilenceMs(options.bus.baud)),
        start_(std::chrono::steady_clock::now()) {}

  // Serves until a signal comes (0) or a serial device goes away (1).
  int Run() {
    if (!waiter_.ok()) {
      std::perror("zornik-sim: epoll");
      return 1;
    }
    for (;;) {
      const double now = Now();
      if (!hungUp_) {
        SendDue(now);
        if (auto frame = framer_.Expire(now)) {
          Received(*frame, now);
        }
      }
      LineWaiter::Events events;
      if (!waiter_.Wait(Timeout(Now()), events)) {
        std::perror("zornik-sim: epoll_wait");
        return 1;
      }
      if (events.signal) {
        unsigned char sig = 0;
        if (read(gSignalPipe[0], &sig, 1) == 1) {
          std::fprintf(stderr, "zornik-sim: stopped by %s\n", strsignal(sig));
        }
        return 0;
      }
      if (!events.line) {
        continue;
      }
      // Something happened on the line: a master's bytes, or its leaving. While the far end was
      // closed, this is the next master's first request (or a master that came and went).
      hungUp_ = false;
      if (events.lineRoom && lineFull_) {
        lineFull_ = false;
        waiter_.WatchRoom(false);
      }
      if (!ReadLine(events.lineFailed)) {
        std::fprintf(stderr, "zornik-sim: %s went away\n", line_.path().c_str());
        return 1;
      }
    }
  }

 private:
  double Now() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_)
        .count();
  }

  int Timeout(double now) const {
    if (hungUp_) {
      return -1;  // until the line has news
    }
    std::optional<double> due = framer_.Deadline();
    if (const std::optional<double> send = out_.NextDue(); send && !lineFull_) {
      due = due ? std::min(*due, *send) : *send;
    }
    if (!due) {
      return -1;
    }
    return static_cast<int>(std::ceil(std::max(0.0, *due - now)));
  }

  // A request: its reply goes into the transmit buffer, or is lost when the buffer is full, and
  // what is due goes onto the line.
  void Received(const Bytes& frame, double now) {
    trace_.Line(now, TraceKind::kReceived, frame);
    const std::vector<LineWrite> writes = bus_.OnRequest(frame, now);
    if (!out_.Offer(writes)) {
      for (const LineWrite& w : writes) {
        trace_.Line(now, w.trace == TraceKind::kNone ? w.trace : TraceKind::kLost, w.traced);
      }
    }
    SendDue(now);
  }

  // Writes what is due as far as the line takes it without waiting; the rest waits for room.
  void SendDue(double now) {
    while (!lineFull_) {
      const std::optional<TransmitQueue::Due> due = out_.Next(now);
      if (!due) {
        return;
      }
      if (line_.FarEndClosed()) {
        HangUp(now);
        return;
      }
      trace_.Line(Now(), due->trace, due->traced);
      const ssize_t n = write(line_.fd(), due->bytes.data(), due->bytes.size());
      if (n > 0 || due->bytes.empty()) {
        out_.Sent(n > 0 ? static_cast<std::size_t>(n) : 0);
      } else if (n == 0 || errno == EAGAIN) {
        lineFull_ = true;
        waiter_.WatchRoom(true);
      } else if (errno != EINTR) {
        out_.Sent(due->bytes.size());  // a line that takes nothing loses the bytes, like a wire
      }
    }
  }

  // Reads all that is waiting (the line's next event comes only after new bytes). False when a
  // serial device has gone; a closed pseudo-terminal far end only pauses the service until
  // someone opens it again. `failed`: the wait saw an error or a hang-up, which with nothing to
  // read is the end of a serial device.
  bool ReadLine(bool failed) {
    std::uint8_t buffer[512];
    for (;;) {
      const ssize_t n = read(line_.fd(), buffer, sizeof buffer);
      if (n > 0) {
        const double now = Now();
        for (const Bytes& frame : framer_.Feed({buffer, static_cast<std::size_t>(n)}, now)) {
          Received(frame, now);
        }
        continue;
      }
      if (n < 0 && errno == EINTR) {
        continue;
      }
      if (n < 0 && errno == EAGAIN) {
        if (line_.pseudoTerminal()) {
          // Judged by the state now: the far end may have been opened again since the wait.
          if (line_.FarEndClosed()) {
            HangUp(Now());
          }
          return true;
        }
        return !failed;
      }
      // End of file or an error: a pseudo-terminal whose far end was closed (wait for the next
      // opener), or a serial device that went away.
      if (!line_.pseudoTerminal()) {
        return false;
      }
      HangUp(Now());
      return true;
    }
  }

  void HangUp(double now) {
    hungUp_ = true;
    out_.Clear();
    if (lineFull_) {
      lineFull_ = false;
      waiter_.WatchRoom(false);
    }
    framer_.Reset();
    bus_.ForgetPlanned(now);
    // Replies the last master left unread would greet the next one: drop them, unless a new
    // master has already opened the line (its request must not be lost).
    if (line_.FarEndClosed()) {
      line_.Discard();
    }
  }

  SimLine& line_;
  Trace& trace_;
  LineWaiter waiter_;
  SimBus bus_;
  RequestFramer framer_;
  TransmitQueue out_;
  bool lineFull_ = false;  // the line took no more; the rest of out_ waits for room
  bool hungUp_ = false;
  std::chrono::steady_clock::time_point start_;
};

std::string UnitList(const std::vector<std::uint8_t>& units) {
  std::string text;
  for (const std::uint8_t u : units) {
    text += (text.empty() ? "" : ", ") + std::to_string(u);
  }
  return text;
}

int Main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  const ParsedArguments parsed = ParseArguments(args);
  if (parsed.action == ParsedArguments::Action::kHelp) {
    std::fputs(HelpText().c_str(), stdout);
    return 0;
  }
  if (parsed.action == ParsedArguments::Action::kError) {
    std::fprintf(stderr, "zornik-sim: %s\nTry 'zornik-sim --help' for the options.\n",
                 parsed.error.c_str());
    return 2;
  }
  const SimOptions& o = parsed.options;

  if (!InstallSignals()) {
    std::perror("zornik-sim: signals");
    return 1;
  }
  Trace trace;
  if (!trace.Open(o)) {
    std::fprintf(stderr, "zornik-sim: cannot write the trace to %s\n", o.traceFile.c_str());
    return 1;
  }
  SimLine line;
  std::string error;
  const bool opened = o.port.empty() ? line.OpenPseudoTerminal(o.bus.baud, error)
                                     : line.OpenDevice(o.port, o.bus.baud, error);
  if (!opened) {
    std::fprintf(stderr, "zornik-sim: %s\n", error.c_str());
    return 1;
  }
  std::string folder;
  if (!o.link.empty()) {
    // The folder where the monitor looks first, found by the monitor's own rule.
    folder = UserPortFolder();
    if (folder.empty()) {
      std::fputs(
          "zornik-sim: no place for --link: neither XDG_CONFIG_HOME nor the home folder is "
          "an absolute path\n",
          stderr);
      return 1;
    }
    if (!MakePortLink(folder, o.link, line.path(), error)) {
      std::fprintf(stderr, "zornik-sim: %s\n", error.c_str());
      return 1;
    }
  }

  std::printf("%s\n", line.path().c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "zornik-sim: unit %s, scenario %s, %d baud, on %s%s%s\n",
               UnitList(o.bus.units).c_str(), std::string(ScenarioName(o.bus.scenario)).c_str(),
               o.bus.baud, line.path().c_str(), o.link.empty() ? "" : " as ", o.link.c_str());

  Simulator sim(o, line, trace);
  const int status = sim.Run();
  if (!o.link.empty()) {
    RemovePortLink(folder, o.link, line.path());
  }
  return status;
}

}  // namespace
}  // namespace zornik::sim

int main(int argc, char** argv) {
  return zornik::sim::Main(argc, argv);
}
