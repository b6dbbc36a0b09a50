// The receiver's wait and read on Windows: an overlapped WaitCommEvent for EV_RXCHAR,
// ClearCommError for the count the driver holds, an overlapped ReadFile of at most the room left
// in the reply buffer. The thread waits on the wait record's event and on a wake-up event
// together, so StopReceiver ends a pending wait without any byte arriving; the step then cancels
// its own operation and waits for its outcome before the record goes.
//
// A driver that does not end a cancelled operation within kEndWaitMs (one that ignores cancels)
// does not hold the thread: the operation is given up, and its record, event word and read buffer
// (all on the heap, never on the thread's stack) stay alive, handed to the port when the receiver
// stops, until the operation has ended or the port has closed (SerialPort::ClosePort). So
// StopReceiver returns within about kEndWaitMs whatever the driver does; a give-up while the
// receiver runs counts as a lost line, since that port can no longer be trusted with a wait.
//
// A port whose event waits fail (an adapter pulled out: ERROR_ACCESS_DENIED, ERROR_BAD_COMMAND,
// ERROR_DEVICE_REMOVED, ERROR_OPERATION_ABORTED, at once and again and again; or a driver that
// cannot report events, such as a pseudo-terminal under Wine) never makes the loop spin: after
// each failed wait it reads what the driver holds, then rests on the wake-up event. Only a port
// that no longer reports its state with an error of a removed device (surprise removal) counts as
// a lost line.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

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
// Longest wait for a cancelled operation to report its end before it is given up.
constexpr DWORD kEndWaitMs = 100;
// The reply buffer's size: no read asks for more.
constexpr std::size_t kMostRead = 255;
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
  kGivenUp,     // ended, but the driver did not say so in time: the record is given up
};

enum class ReadOutcome {
  kRead,     // bytes read (and more may be held)
  kNothing,  // nothing held: normal after EV_RXCHAR (a purge, or bytes already read)
  kSilent,   // the port no longer reports its state
  kLost,     // ... with the error of a removed device
  kStopped,
  kGivenUp,  // a cancelled read that did not end in time: the record is given up
};

enum class Pending { kEventWait, kRead };

// Ends the operation pending on `ov` and waits for its outcome, at most kEndWaitMs, so that the
// record and the buffers it names may be reused or freed. An event wait is ended by selecting the
// events again (SetCommMask ends a pending WaitCommEvent, which then reports no event; Wine's
// event wait heeds nothing else) and cancelled as well; a read is cancelled. False when the
// operation has not ended: the driver may still use the record and its buffers.
bool EndPending(HANDLE port, OVERLAPPED& ov, Pending what) {
  if (what == Pending::kEventWait) {
    SetCommMask(port, EV_RXCHAR);
  }
  CancelIoEx(port, &ov);  // fails with ERROR_NOT_FOUND when it has just completed: also fine
  return WaitForSingleObject(ov.hEvent, kEndWaitMs) == WAIT_OBJECT_0;
}

enum class Awaited { kCompleted, kEnded, kStopped, kGivenUp };

// Waits until `ov`'s operation completes or `stop` is set, at most `timeoutMs`; otherwise ends it
// (EndPending).
Awaited AwaitOrEnd(HANDLE port, OVERLAPPED& ov, Pending what, HANDLE stop, DWORD timeoutMs) {
  const HANDLE both[2] = {ov.hEvent, stop};
  const DWORD woke = WaitForMultipleObjects(2, both, FALSE, timeoutMs);
  if (woke == WAIT_OBJECT_0) {
    return Awaited::kCompleted;
  }
  if (!EndPending(port, ov, what)) {
    return Awaited::kGivenUp;
  }
  return woke == WAIT_OBJECT_0 + 1 ? Awaited::kStopped : Awaited::kEnded;
}

// One overlapped event wait on `io` (its event is reset first: Windows resets it when the
// operation starts, but the record's event is created signalled and not every driver does).
WaitOutcome WaitForCharacters(HANDLE port, HeldIo& io, HANDLE stop) {
  io.events = 0;
  ResetEvent(io.ov.hEvent);
  if (!WaitCommEvent(port, &io.events, &io.ov)) {
    if (GetLastError() != ERROR_IO_PENDING) {
      return WaitOutcome::kFailed;  // not started: the record is not in use
    }
    switch (AwaitOrEnd(port, io.ov, Pending::kEventWait, stop, INFINITE)) {
      case Awaited::kCompleted:
        break;
      case Awaited::kStopped:
        return WaitOutcome::kStopped;
      case Awaited::kGivenUp:
        return WaitOutcome::kGivenUp;
      case Awaited::kEnded:
        return WaitOutcome::kFailed;
    }
    DWORD unused = 0;
    if (!GetOverlappedResult(port, &io.ov, &unused, FALSE)) {
      return WaitOutcome::kFailed;
    }
  }
  return (io.events & EV_RXCHAR) != 0 ? WaitOutcome::kCharacters : WaitOutcome::kOtherEvent;
}

// A record with its own manual-reset event, created signalled; nullptr when no event can be made.
std::unique_ptr<HeldIo> NewRecord() {
  auto io = std::make_unique<HeldIo>();
  io->ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (io->ov.hEvent == nullptr) {
    return nullptr;
  }
  io->bytes.resize(kMostRead);
  return io;
}

class Win32Line final : public ReceiverLine {
 public:
  Win32Line(SerialPort::Impl& port, HANDLE wake, std::unique_ptr<HeldIo> io, ReceiverSeams seams)
      : held_(port), port_(port.handle), wake_(wake), seams_(std::move(seams)), io_(std::move(io)) {
    if (port_ != INVALID_HANDLE_VALUE) {
      SetCommMask(port_, EV_RXCHAR);
    }
  }
  // Runs on the thread that stops the receiver, once the loop has ended: the records given up go
  // to the port, which frees them when they end (at the latest, ClosePort waits for them).
  ~Win32Line() override {
    for (auto& io : givenUp_) {
      held_.abandonedReceives.push_back(std::move(io));
    }
    if (io_) {
      CloseHandle(io_->ov.hEvent);
    }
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
  // When `givenUp`, the current record stays with the driver and, unless the receiver is being
  // stopped, the line is reported lost (the thread then only waits for its stop); otherwise
  // `pass`.
  Pass GivenUpOr(bool givenUp, Pass pass) {
    if (!givenUp) {
      return pass;
    }
    givenUp_.push_back(std::move(io_));
    return WaitForSingleObject(wake_, 0) == WAIT_OBJECT_0 ? Pass::kWoken : Pass::kLost;
  }

  SerialPort::Impl& held_;
  const HANDLE port_;
  const HANDLE wake_;
  const ReceiverSeams seams_;
  std::unique_ptr<HeldIo> io_;  // the record, event word and read buffer of every wait and read
  std::vector<std::unique_ptr<HeldIo>> givenUp_;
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
  const DWORD wanted = static_cast<DWORD>(
      std::min({static_cast<std::size_t>(status.cbInQue), into.size(), io_->bytes.size()}));
  DWORD read = 0;
  OVERLAPPED& ov = io_->ov;
  ResetEvent(ov.hEvent);
  // Into the record's own buffer, which outlives the thread when the read is given up.
  if (!ReadFile(port_, io_->bytes.data(), wanted, &read, &ov)) {
    const DWORD error = GetLastError();
    if (error != ERROR_IO_PENDING) {
      return DeviceRemoved(error) ? ReadOutcome::kLost : ReadOutcome::kSilent;
    }
    switch (AwaitOrEnd(port_, ov, Pending::kRead, wake_, kReadWaitMs)) {
      case Awaited::kCompleted:
        GetOverlappedResult(port_, &ov, &read, FALSE);
        break;
      case Awaited::kGivenUp:
        return ReadOutcome::kGivenUp;
      case Awaited::kStopped:
        return ReadOutcome::kStopped;
      case Awaited::kEnded:
        read = static_cast<DWORD>(ov.InternalHigh);  // what came before the read was ended
        break;
    }
  }
  read = std::min<DWORD>(read, wanted);
  if (read == 0) {
    return ReadOutcome::kNothing;
  }
  std::memcpy(into.data(), io_->bytes.data(), read);
  got = read;
  moreHeld_ = status.cbInQue > read;
  return ReadOutcome::kRead;
}

ReceiverLine::Pass Win32Line::WaitAndRead(const std::function<std::span<std::uint8_t>()>& room,
                                          std::size_t& got) {
  got = 0;
  if (port_ == INVALID_HANDLE_VALUE || !io_) {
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
    waited = WaitForCharacters(port_, *io_, wake_);
    if (waited == WaitOutcome::kStopped || waited == WaitOutcome::kGivenUp) {
      return GivenUpOr(waited == WaitOutcome::kGivenUp, Pass::kWoken);
    }
    failedWaits_ = waited == WaitOutcome::kFailed ? failedWaits_ + 1 : 0;
  }
  // After a failed wait the driver may hold characters all the same: look.
  ReadOutcome read = ReadOutcome::kNothing;
  if (waited != WaitOutcome::kOtherEvent) {
    read = ReadHeld(room, got);
    if (read == ReadOutcome::kStopped || read == ReadOutcome::kGivenUp) {
      return GivenUpOr(read == ReadOutcome::kGivenUp, Pass::kWoken);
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
  std::unique_ptr<HeldIo> io = NewRecord();
  if (!io) {
    CloseHandle(wake);
    return nullptr;
  }
  // The handle does not change until StopReceiver has returned.
  return std::make_unique<Win32Line>(port.Platform(), wake, std::move(io), seams);
}

}  // namespace zornik
