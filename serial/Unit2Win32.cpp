// The receive loop on Windows: an overlapped WaitCommEvent for EV_RXCHAR, ClearCommError for the
// count the driver holds, an overlapped ReadFile of at most the room left in the reply buffer.
// The thread waits on the wait record's event and on a stop event together, so StopReceiver ends a
// pending wait without any byte arriving; the loop then cancels its own operation and waits for
// its outcome before the record goes.
//
// A port whose event waits fail (an adapter pulled out: ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
// ERROR_DEVICE_REMOVED, ERROR_OPERATION_ABORTED, at once and again and again; or a driver that
// cannot report events, such as a pseudo-terminal under Wine) never makes the loop spin: after
// each failed wait it reads what the driver holds, then rests on the stop event - briefly while
// the port still answers, longer once it does not.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "serial/ReceiveSteps.h"
#include "serial/SerialPortWin32.h"
#include "serial/Unit2.h"

namespace zornik {

namespace {

// Rest after a failed wait while the port still reports its queue: the bytes are then fetched
// this often, which keeps replies flowing even where event waits never work.
constexpr DWORD kRestWhileAnsweringMs = 10;
// Rest after a failed wait once the port no longer answers at all (the adapter has gone).
constexpr DWORD kRestWhenGoneMs = 250;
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
  kRead,      // bytes read (and more may be held)
  kNothing,   // nothing held: normal after EV_RXCHAR (a purge, or bytes already read)
  kPortGone,  // the port no longer reports its state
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

}  // namespace

struct SecondProcess::Impl {
  Impl(SerialPort& p, ReceiverEvents& e) : port(p), events(e), steps(p, e) {}

  SerialPort& port;
  ReceiverEvents& events;
  std::atomic<bool> terminated{false};
  std::atomic<std::uint64_t> bytesReceived{0};
  HANDLE stop = nullptr;  // manual-reset; set by StopReceiver, closed after the thread has ended
  std::thread thread;
  bool stopped = false;  // StopReceiver has been called (controlling thread only)

  // The receive state, used by the thread alone.
  ReceiveSteps steps;
  bool moreHeld = false;  // the last read left bytes in the driver's queue

  ReadOutcome ReadHeld(HANDLE handle, OVERLAPPED& ov);
  void Rest(DWORD ms) const { WaitForSingleObject(stop, ms); }
};

// Reads what the driver holds, at most the room left in the reply buffer, applies the reply rules
// and reports what they recognised.
ReadOutcome SecondProcess::Impl::ReadHeld(HANDLE handle, OVERLAPPED& ov) {
  moreHeld = false;
  DWORD lineErrors = 0;  // framing, overrun, parity: cleared, the damaged bytes fail the checksum
  COMSTAT status{};
  if (!ClearCommError(handle, &lineErrors, &status)) {
    return ReadOutcome::kPortGone;
  }
  if (status.cbInQue == 0) {
    return ReadOutcome::kNothing;
  }
  const std::span<std::uint8_t> room = steps.RoomForRead();
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(status.cbInQue, room.size()));
  DWORD got = 0;
  ResetEvent(ov.hEvent);
  if (!ReadFile(handle, room.data(), wanted, &got, &ov)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return ReadOutcome::kPortGone;
    }
    bool stopped = false;
    if (AwaitOrEnd(handle, ov, Pending::kRead, stop, kReadWaitMs, stopped)) {
      GetOverlappedResult(handle, &ov, &got, TRUE);
    } else {
      got = static_cast<DWORD>(ov.InternalHigh);  // what came before the read was ended
      if (stopped) {
        return ReadOutcome::kStopped;
      }
    }
  }
  got = std::min<DWORD>(got, wanted);
  if (got == 0) {
    return ReadOutcome::kNothing;
  }
  bytesReceived.fetch_add(got, std::memory_order_release);
  steps.Received(got);
  moreHeld = status.cbInQue > got;
  return ReadOutcome::kRead;
}

SecondProcess::SecondProcess(SerialPort& port, ReceiverEvents& events)
    : impl_(std::make_unique<Impl>(port, events)) {}

SecondProcess::~SecondProcess() {
  StopReceiver();
}

bool SecondProcess::Resume() {
  Impl& s = *impl_;
  if (s.stopped) {
    return false;
  }
  if (s.thread.joinable()) {
    return true;
  }
  s.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (s.stop == nullptr) {
    return false;
  }
  try {
    s.thread = std::thread([this] { Execute(); });
  } catch (const std::system_error&) {
    CloseHandle(s.stop);
    s.stop = nullptr;
    return false;
  }
  return true;
}

void SecondProcess::StopReceiver() {
  Impl& s = *impl_;
  s.stopped = true;
  if (!s.thread.joinable()) {
    return;
  }
  s.terminated.store(true, std::memory_order_release);
  SetEvent(s.stop);
  s.thread.join();
  CloseHandle(s.stop);
  s.stop = nullptr;
}

std::uint64_t SecondProcess::BytesReceived() const noexcept {
  return impl_->bytesReceived.load(std::memory_order_acquire);
}

void SecondProcess::Execute() {
  Impl& s = *impl_;
  const HANDLE port = PortHandle(s.port);  // not changed until StopReceiver has returned
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (port == INVALID_HANDLE_VALUE || ov.hEvent == nullptr) {
    // Nothing to receive from: wait for the stop request alone.
    WaitForSingleObject(s.stop, INFINITE);
    if (ov.hEvent != nullptr) {
      CloseHandle(ov.hEvent);
    }
    return;
  }
  SetCommMask(port, EV_RXCHAR);
  s.moreHeld = true;  // characters that came before the first wait announce themselves no more

  int fruitless = 0;    // passes in a row that read nothing
  int failedWaits = 0;  // event waits in a row that failed
  int waitsSkipped = 0;
  while (!s.terminated.load(std::memory_order_acquire)) {
    WaitOutcome waited = WaitOutcome::kCharacters;
    if (s.moreHeld) {
      // Bytes left over from the last read: no new character may come to announce them.
    } else if (failedWaits >= kFailedWaitsBeforeWatching && waitsSkipped < kWatchesBetweenWaits) {
      // The driver cannot report events: its queue is watched instead, and a wait is tried again
      // now and then in case it recovers.
      ++waitsSkipped;
      waited = WaitOutcome::kFailed;
    } else {
      waitsSkipped = 0;
      waited = WaitForCharacters(port, ov, s.stop);
      if (waited == WaitOutcome::kStopped) {
        break;
      }
      failedWaits = waited == WaitOutcome::kFailed ? failedWaits + 1 : 0;
    }
    // After a failed wait the driver may hold characters all the same: look.
    ReadOutcome read = ReadOutcome::kNothing;
    if (waited != WaitOutcome::kOtherEvent) {
      read = s.ReadHeld(port, ov);
      if (read == ReadOutcome::kStopped) {
        break;
      }
    }
    fruitless = read == ReadOutcome::kRead ? 0 : fruitless + 1;
    if (waited == WaitOutcome::kFailed || fruitless >= kMostFruitlessPasses) {
      fruitless = 0;
      s.Rest(read == ReadOutcome::kPortGone ? kRestWhenGoneMs : kRestWhileAnsweringMs);
    }
  }
  CloseHandle(ov.hEvent);
}

}  // namespace zornik
