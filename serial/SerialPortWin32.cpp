// The serial port on Windows, through the Win32 communications calls. The port is opened
// overlapped, so that the user-interface thread can write while the receiver thread waits for and
// reads the replies on the same handle.
#include "serial/SerialPortWin32.h"

#include <limits>
#include <optional>

#include "line/PortNames.h"
#include "protocol/Frames.h"

namespace zornik {

namespace {

constexpr DWORD kQueueSize = 32;  // recommended driver queue sizes, input and output
// How long a cancelled write may take to report its end before it is given up (and its record
// kept until it ends).
constexpr DWORD kCancelWaitMs = 50;
// How long ClosePort waits, in all, for the writes given up and the receiver's operations left
// behind (SerialPort::Impl) to end once the handle is closed.
constexpr DWORD kCloseWaitMs = 200;
void ApplyBaud(DCB& dcb, int baudIndex) {
  if (const std::optional<int> rate = BaudRateOfIndex(baudIndex)) {
    dcb.BaudRate = static_cast<DWORD>(*rate);
  }
}

Written Failed(DWORD error) {
  return DeviceRemoved(error) ? Written::kLost : Written::kRefused;
}

// Writes the frame through `handle` and waits until it has left, at most `limitMs`. The record
// and the bytes live on the heap: a write that is cancelled and does not report its end within
// kCancelWaitMs is given up into `abandoned`, where the driver may still use them (and SendFrame
// refuses the next frames until it has ended).
Written WriteWhole(HANDLE handle, const std::uint8_t* frame, DWORD length, DWORD limitMs,
                   std::vector<std::unique_ptr<HeldIo>>& abandoned) {
  auto write = std::make_unique<HeldIo>();
  OVERLAPPED& ov = write->ov;
  write->bytes.assign(frame, frame + length);
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (ov.hEvent == nullptr) {
    return Written::kRefused;  // no event to wait on: the frame is not sent
  }
  ResetEvent(ov.hEvent);  // Windows resets it when the write starts; not every driver does
  DWORD written = 0;
  Written outcome = Written::kRefused;
  if (WriteFile(handle, write->bytes.data(), length, &written, &ov)) {
    outcome = written == length ? Written::kSent : Written::kRefused;
  } else if (const DWORD error = GetLastError(); error != ERROR_IO_PENDING) {
    outcome = Failed(error);
  } else {
    bool ended = WaitForSingleObject(ov.hEvent, limitMs) == WAIT_OBJECT_0;
    if (!ended) {
      CancelIoEx(handle, &ov);
      ended = WaitForSingleObject(ov.hEvent, kCancelWaitMs) == WAIT_OBJECT_0;
    }
    if (!ended) {
      abandoned.push_back(std::move(write));  // the driver still holds it
      return Written::kRefused;
    }
    if (GetOverlappedResult(handle, &ov, &written, FALSE)) {
      outcome = written == length ? Written::kSent : Written::kRefused;
    } else {
      outcome = Failed(GetLastError());
    }
  }
  CloseHandle(ov.hEvent);
  return outcome;
}

// Frees the kept records whose operation has ended; true when none is left.
bool FreeEnded(std::vector<std::unique_ptr<HeldIo>>& held) {
  std::erase_if(held, [](const std::unique_ptr<HeldIo>& io) {
    if (WaitForSingleObject(io->ov.hEvent, 0) != WAIT_OBJECT_0) {
      return false;
    }
    CloseHandle(io->ov.hEvent);
    return true;
  });
  return held.empty();
}

}  // namespace

std::string Win32PortPath(int portIndex) {
  const std::optional<std::string> name = ComNameOfIndex(portIndex);
  return name ? "\\\\.\\" + *name : std::string();
}

void ApplyLineSettings(DCB& dcb, int baudIndex) {
  dcb.DCBlength = sizeof(DCB);
  ApplyBaud(dcb, baudIndex);
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = TWOSTOPBITS;
  dcb.fBinary = 1;
  dcb.fParity = 0;
  dcb.fOutxCtsFlow = 0;
  dcb.fOutxDsrFlow = 0;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fDsrSensitivity = 0;
  dcb.fTXContinueOnXoff = 0;
  dcb.fOutX = 0;
  dcb.fInX = 0;
  dcb.fErrorChar = 0;
  dcb.fNull = 0;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
}

SerialPort::SerialPort() : impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
  ClosePort();
}

OpenResult SerialPort::OpenPort(int portIndex, int baudIndex) {
  if (IsOpen()) {
    return OpenResult::kOpened;
  }
  const std::string path = Win32PortPath(portIndex);
  if (path.empty()) {
    return OpenResult::kNoSuchPort;
  }
  const HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_ACCESS_DENIED:
      case ERROR_SHARING_VIOLATION:
        return OpenResult::kInUse;  // a COM port refuses a second open with "access denied"
      default:
        return OpenResult::kNoSuchPort;
    }
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  // A name that opens but is no serial port (its line settings cannot be read) is refused too.
  if (!GetCommState(handle, &dcb)) {
    CloseHandle(handle);
    return OpenResult::kNotSerial;
  }
  impl_->handle = handle;
  bitsPerSecond_ = BaudRateOfIndex(baudIndex).value_or(static_cast<int>(dcb.BaudRate));
  lost_.store(false, std::memory_order_release);
  ApplyLineSettings(dcb, baudIndex);
  SetCommState(handle, &dcb);
  SetupComm(handle, kQueueSize, kQueueSize);
  COMMTIMEOUTS timeouts{};  // all zero: neither reads nor writes time out in the driver
  SetCommTimeouts(handle, &timeouts);
  SetCommMask(handle, EV_RXCHAR);
  return OpenResult::kOpened;
}

bool SerialPort::IsOpen() const {
  return impl_->handle != INVALID_HANDLE_VALUE;
}

void SerialPort::ApplyBaudRate(int baudIndex) {
  if (!IsOpen()) {
    return;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  if (!GetCommState(impl_->handle, &dcb)) {
    return;  // nothing read, nothing to change
  }
  dcb.DCBlength = sizeof(DCB);
  ApplyBaud(dcb, baudIndex);
  SetCommState(impl_->handle, &dcb);
  bitsPerSecond_ = static_cast<int>(dcb.BaudRate);
}

// A driver that has not ended a cancelled write (it ignores cancels) is not given another: the
// frames would pile up in it, each with its record and bytes, and every send would wait its whole
// limit again. The send is refused (the caller's reaction to a refused write) until that write
// has ended; then its record is freed here.
bool SerialPort::ReadyToSend() {
  return FreeEnded(impl_->abandoned);
}

void SerialPort::PurgeBothWays() {
  PurgeComm(impl_->handle, PURGE_RXCLEAR);
  PurgeComm(impl_->handle, PURGE_TXCLEAR);
}

Written SerialPort::WriteWithin(const std::uint8_t* frame, std::size_t length,
                                std::chrono::milliseconds limit) {
  return WriteWhole(impl_->handle, frame, static_cast<DWORD>(length),
                    static_cast<DWORD>(limit.count()), impl_->abandoned);
}

void SerialPort::ClosePort() {
  if (!IsOpen()) {
    return;
  }
  CloseHandle(impl_->handle);  // ends whatever the driver still held
  impl_->handle = INVALID_HANDLE_VALUE;
  // One deadline for all the records the driver may still use, however many there are.
  const ULONGLONG deadline = GetTickCount64() + kCloseWaitMs;
  for (auto* held : {&impl_->abandoned, &impl_->abandonedReceives}) {
    for (auto& io : *held) {
      const ULONGLONG now = GetTickCount64();
      const auto left = static_cast<DWORD>(now < deadline ? deadline - now : 0);
      if (WaitForSingleObject(io->ov.hEvent, left) == WAIT_OBJECT_0) {
        CloseHandle(io->ov.hEvent);
      } else {
        (void)io.release();  // a driver that never lets go: better a small leak than a crash
      }
    }
    held->clear();
  }
  bitsPerSecond_ = 0;
  lost_.store(false, std::memory_order_release);
}

}  // namespace zornik
