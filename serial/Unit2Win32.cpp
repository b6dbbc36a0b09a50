// The receiver's wait and read on Windows: an overlapped WaitCommEvent for EV_RXCHAR,
// ClearCommError for the count the driver holds, an overlapped ReadFile of at most the room left
// in the reply buffer. The thread waits on the wait record's event and on a wake-up event
// together, so StopReceiver ends a pending wait without any byte arriving; the step then cancels
// its own operation and waits for its outcome before the record goes.
//
// A port whose event waits fail (an adapter pulled out: ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
// ERROR_DEVICE_REMOVED, ERROR_OPERATION_ABORTED, at once and again and again; or a driver that
// cannot report events, such as a pseudo-terminal under Wine) never makes the loop spin: after
// each failed wait it reads what the driver holds, then rests on the wake-up event. Only a port
// that no longer reports its state with an error of a removed device (surprise removal) counts as
// a lost line.
#include <windows.h>

#include <algorithm>

#include "serial/ReceiverLine.h"
#include "serial/SerialPortWin32.h"

namespace zornik {

namespace {

// Rest after a failed wait while the port still reports its queue: the bytes are then fetched
// this often, which keeps replies flowing even where event waits never work.
constexpr DWORD kRestWhileAnsweringMs = 10;
// Rest after a failed wait once the port no longer answers at all, with an error that does not
// say the device has gone.
constexpr DWORD kRestWhenSilentMs = 250;
// Longest wait for a read of bytes the driver said it held. They are normally there at once; a
// purge by the sending thread in between can take them away, and the read must not then wait for
// bytes that may never come.
constexpr DWORD kReadWaitMs = 200;
// Event waits in a row that fail before the loop stops asking for them and watches the driver's
// queue instead; while watching, one wait is tried every kWatchesBetweenWaits looks.
constexpr int kFailedWaitsBeforeWatching = 3;
constexpr int kWatchesBetweenWaits = 100;
// Passes in a row that read nothing (an event without characters, again and again) before the
// loop rests as after a failed wait.
constexpr int kMostFruitlessPasses = 2;

enum class WaitOutcome {
  kCharacters,  // EV_RXCHAR reported
  kOtherEvent,  // completed without EV_RXCHAR
  kFailed,      // refused at once or completed with an error
  kStopped,     // StopReceiver: the pending wait has been ended
};

enum class ReadOutcome {
  kRead,     // bytes read (and more may be held)
  kNothing,  // nothing held: normal after EV_RXCHAR (a purge, or bytes already read)
  kSilent,   // the port no longer reports its state
  kLost,     // ... with the error of a removed device
  kStopped,
};

enum class Pending { kEventWait, kRead };

// Ends the operation pending on `ov` and waits for its outcome, so that the record and the
// buffers it names may be reused or freed. An event wait is ended by selecting the events again
// (SetCommMask ends a pending WaitCommEvent, which then reports no event; Wine's event wait heeds
// nothing else) and cancelled as well; a read is cancelled.
void EndPending(HANDLE port, OVERLAPPED& ov, Pending what) {
  if (what == Pending::kEventWait) {
    SetCommMask(port, EV_RXCHAR);
  }
  CancelIoEx(port, &ov);  // fails with ERROR_NOT_FOUND when it has just completed: also fine
  DWORD transferred = 0;
  GetOverlappedResult(port, &ov, &transferred, TRUE);
}

// Waits until `ov`'s operation completes or `stop` is set, at most `timeoutMs`. True when the
// operation completed; otherwise it has been ended (EndPending) and `stopped` tells why.
bool AwaitOrEnd(HANDLE port, OVERLAPPED& ov, Pending what, HANDLE stop, DWORD timeoutMs,
                bool& stopped) {
  const HANDLE both[2] = {ov.hEvent, stop};
  const DWORD woke = WaitForMultipleObjects(2, both, FALSE, timeoutMs);
  stopped = woke == WAIT_OBJECT_0 + 1;
  if (woke == WAIT_OBJECT_0) {
    return true;
  }
  EndPending(port, ov, what);
  return false;
}

// One overlapped event wait on `ov` (its event is reset first: Windows resets it when the
// operation starts, but the record's event is created signalled and not every driver does).
WaitOutcome WaitForCharacters(HANDLE port, OVERLAPPED& ov, HANDLE stop) {
  DWORD events = 0;
  ResetEvent(ov.hEvent);
  if (!WaitCommEvent(port, &events, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return WaitOutcome::kFailed;  // not started: the record is not in use
    }
    bool stopped = false;
    if (!AwaitOrEnd(port, ov, Pending::kEventWait, stop, INFINITE, stopped)) {
      return stopped ? WaitOutcome::kStopped : WaitOutcome::kFailed;
    }
    DWORD unused = 0;
    if (!GetOverlappedResult(port, &ov, &unused, TRUE)) {
      return WaitOutcome::kFailed;
    }
  }
  return (events & EV_RXCHAR) != 0 ? WaitOutcome::kCharacters : WaitOutcome::kOtherEvent;
}

class Win32Line final : public ReceiverLine {
 public:
  Win32Line(HANDLE port, HANDLE wake, HANDLE record, ReceiverSeams seams)
      : port_(port), wake_(wake), seams_(std::move(seams)) {
    ov_.hEvent = record;
    if (port_ != INVALID_HANDLE_VALUE) {
      SetCommMask(port_, EV_RXCHAR);
    }
  }
  ~Win32Line() override {
    CloseHandle(ov_.hEvent);
    CloseHandle(wake_);
  }
  Win32Line(const Win32Line&) = delete;
  Win32Line& operator=(const Win32Line&) = delete;

  Pass WaitAndRead(const std::function<std::span<std::uint8_t>()>& room, std::size_t& got) override;
  void Park() override { WaitForSingleObject(wake_, INFINITE); }
  void Wake() override { SetEvent(wake_); }  // manual-reset: every later wait ends at once

 private:
  ReadOutcome ReadHeld(const std::function<std::span<std::uint8_t>()>& room, std::size_t& got);
  void Rest(DWORD ms) const { WaitForSingleObject(wake_, ms); }

  const HANDLE port_;
  const HANDLE wake_;
  const ReceiverSeams seams_;
  OVERLAPPED ov_{};
  // Characters that came before the first wait announce themselves no more: look first.
  bool moreHeld_ = true;  // the last read left bytes in the driver's queue
  int fruitless_ = 0;     // passes in a row that read nothing
  int failedWaits_ = 0;   // event waits in a row that failed
  int waitsSkipped_ = 0;
};

// Reads what the driver holds, at most the room left in the reply buffer.
ReadOutcome Win32Line::ReadHeld(const std::function<std::span<std::uint8_t>()>& room,
                                std::size_t& got) {
  moreHeld_ = false;
  DWORD lineErrors = 0;  // framing, overrun, parity: cleared, the damaged bytes fail the checksum
  COMSTAT status{};
  if (!ClearCommError(port_, &lineErrors, &status)) {
    return DeviceRemoved(GetLastError()) ? ReadOutcome::kLost : ReadOutcome::kSilent;
  }
  if (status.cbInQue == 0) {
    return ReadOutcome::kNothing;
  }
  if (seams_.beforeRead) {
    seams_.beforeRead();
  }
  const std::span<std::uint8_t> into = room();
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, into.size()));
  DWORD read = 0;
  ResetEvent(ov_.hEvent);
  if (!ReadFile(port_, into.data(), wanted, &read, &ov_)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      return DeviceRemoved(error) ? ReadOutcome::kLost : ReadOutcome::kSilent;
    }
    bool stopped = false;
    if (AwaitOrEnd(port_, ov_, Pending::kRead, wake_, kReadWaitMs, stopped)) {
      GetOverlappedResult(port_, &ov_, &read, TRUE);
    } else {
      read = static_cast<DWORD>(ov_.InternalHigh);  // what came before the read was ended
      if (stopped) {
        return ReadOutcome::kStopped;
      }
    }
  }
  read = std::min<DWORD>(read, wanted);
  if (read == 0) {
    return ReadOutcome::kNothing;
  }
  got = read;
  moreHeld_ = status.cbInQue > read;
  return ReadOutcome::kRead;
}

ReceiverLine::Pass Win32Line::WaitAndRead(const std::function<std::span<std::uint8_t>()>& room,
                                          std::size_t& got) {
  got = 0;
  if (port_ == INVALID_HANDLE_VALUE) {
    Park();  // nothing to receive from: wait for the stop request alone
    return Pass::kWoken;
  }
  WaitOutcome waited = WaitOutcome::kCharacters;
  if (moreHeld_) {
    // Bytes left over from the last read: no new character may come to announce them.
  } else if (failedWaits_ >= kFailedWaitsBeforeWatching && waitsSkipped_ < kWatchesBetweenWaits) {
    // The driver cannot report events: its queue is watched instead, and a wait is tried again
    // now and then in case it recovers.
    ++waitsSkipped_;
    waited = WaitOutcome::kFailed;
  } else {
    waitsSkipped_ = 0;
    waited = WaitForCharacters(port_, ov_, wake_);
    if (waited == WaitOutcome::kStopped) {
      return Pass::kWoken;
    }
    failedWaits_ = waited == WaitOutcome::kFailed ? failedWaits_ + 1 : 0;
  }
  // After a failed wait the driver may hold characters all the same: look.
  ReadOutcome read = ReadOutcome::kNothing;
  if (waited != WaitOutcome::kOtherEvent) {
    read = ReadHeld(room, got);
    if (read == ReadOutcome::kStopped) {
      return Pass::kWoken;
    }
    if (read == ReadOutcome::kLost) {
      return Pass::kLost;
    }
  }
  fruitless_ = read == ReadOutcome::kRead ? 0 : fruitless_ + 1;
  if (waited == WaitOutcome::kFailed || fruitless_ >= kMostFruitlessPasses) {
    fruitless_ = 0;
    Rest(read == ReadOutcome::kSilent ? kRestWhenSilentMs : kRestWhileAnsweringMs);
  }
  return read == ReadOutcome::kRead ? Pass::kRead : Pass::kNothing;
}

}  // namespace

std::unique_ptr<ReceiverLine> ReceiverLine::Make(const SerialPort& port,
                                                 const ReceiverSeams& seams) {
  const HANDLE wake = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (wake == nullptr) {
    return nullptr;
  }
  const HANDLE record = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (record == nullptr) {
    CloseHandle(wake);
    return nullptr;
  }
  // The handle does not change until StopReceiver has returned.
  return std::make_unique<Win32Line>(PortHandle(port), wake, record, seams);
}

}  // namespace zornik
