// The simulator's line on Linux: a new pseudo-terminal or an existing serial device, set to raw
// 8N2 at the chosen rate, and the COM link in the monitor's port folder.
#pragma once

#include <string>

#include "line/LineSettingsLinux.h"

namespace zornik::sim {

class SimLine {
 public:
  SimLine() = default;
  SimLine(const SimLine&) = delete;
  SimLine& operator=(const SimLine&) = delete;
  ~SimLine();

  // A new pseudo-terminal; path() is its far end, already in raw 8N2 mode.
  bool OpenPseudoTerminal(int baud, std::string& error);
  // An existing serial device, locked against other users, raw 8N2 at `baud`; its settings are
  // restored on close.
  bool OpenDevice(const std::string& path, int baud, std::string& error);

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  bool pseudoTerminal() const { return pty_; }

  // Pseudo-terminal only: true while no one has the far end open. Bytes written then would wait
  // for the next opener, so the caller writes nothing.
  bool FarEndClosed() const;
  // Drops whatever waits in either direction (after the far end was closed).
  void Discard() const;

 private:
  int fd_ = -1;
  std::string path_;
  bool pty_ = false;
  linux_line::SavedSettings saved_;  // an existing device's settings, put back at close
};

// Waits on the line and on a signal pipe. The line is watched edge-triggered: it reports each
// time something happens on it (bytes in, the far end closed), and not again while nothing
// changes. A pseudo-terminal whose far end is closed reports that without end, so a wait that
// looked at its state would spin; this one sleeps until the next master writes its first
// request, and wakes for it at once.
class LineWaiter {
 public:
  LineWaiter(int lineFd, int signalFd);
  ~LineWaiter();
  LineWaiter(const LineWaiter&) = delete;
  LineWaiter& operator=(const LineWaiter&) = delete;

  bool ok() const { return fd_ >= 0; }

  // Also reports, or no longer, when the line has room to write again (after a write it
  // refused for want of room).
  void WatchRoom(bool watch);

  struct Events {
    bool signal = false;      // the signal pipe has a byte
    bool line = false;        // something happened on the line
    bool lineFailed = false;  // among it, an error or a hang-up
    bool lineRoom = false;    // among it, room to write
  };
  // Waits at most `timeoutMs` (-1: without limit); false when the wait itself fails.
  bool Wait(int timeoutMs, Events& events) const;

 private:
  int lineFd_;
  int signalFd_;
  int fd_ = -1;
};

// Makes `folder`/`name` a symbolic link to `target`, creating the folder; an existing link of
// that name is replaced, any other file is left alone and reported.
bool MakePortLink(const std::string& folder, const std::string& name, const std::string& target,
                  std::string& error);
// Removes the link when it still points at `target` (another simulator may have taken it over).
void RemovePortLink(const std::string& folder, const std::string& name, const std::string& target);

}  // namespace zornik::sim
