// The serial port on Windows, through the Win32 communications calls. The port is opened
// overlapped, so that the user-interface thread can write while the receiver thread waits for and
// reads the replies on the same handle.
#include "serial/SerialPortWin32.h"

#include <iterator>
#include <limits>

#include "protocol/Frames.h"
#include "serial/PortNames.h"

namespace zornik {

namespace {

constexpr DWORD kQueueSize = 32;      // recommended driver queue sizes, input and output
constexpr DWORD kWriteWaitMs = 1000;  // a frame not taken by then counts as refused
constexpr std::size_t kBaudCount = std::size(kBaudRates);

void ApplyBaud(DCB& dcb, int baudIndex) {
  if (baudIndex >= 0 && static_cast<std::size_t>(baudIndex) < kBaudCount) {
    dcb.BaudRate = static_cast<DWORD>(kBaudRates[baudIndex]);
  }
}

// Writes the frame through `handle` and waits until it has left, at most kWriteWaitMs. The
// OVERLAPPED record lives on this stack: every path that started the write waits for its outcome
// (completion or cancellation) before returning, so the driver never touches it afterwards.
bool WriteWhole(HANDLE handle, const std::uint8_t* frame, DWORD length) {
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  if (ov.hEvent == nullptr) {
    return false;  // no event to wait on: the frame is not sent
  }
  ResetEvent(ov.hEvent);  // Windows resets it when the write starts; not every driver does
  DWORD written = 0;
  bool sent = false;
  if (WriteFile(handle, frame, length, &written, &ov)) {
    sent = written == length;
  } else if (GetLastError() == ERROR_IO_PENDING) {
    if (WaitForSingleObject(ov.hEvent, kWriteWaitMs) != WAIT_OBJECT_0) {
      CancelIoEx(handle, &ov);
    }
    sent = GetOverlappedResult(handle, &ov, &written, TRUE) && written == length;
  }
  CloseHandle(ov.hEvent);
  return sent;
}

}  // namespace

std::string Win32PortPath(int portIndex) {
  const std::optional<std::string> name = ComName(portIndex);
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

SerialPort::SerialPort(MessageSink& messages)
    : messages_(messages), impl_(std::make_unique<Impl>()) {}

SerialPort::~SerialPort() {
  ClosePort();
}

bool SerialPort::OpenPort(int portIndex, int baudIndex) {
  if (IsOpen()) {
    return true;
  }
  const std::string path = Win32PortPath(portIndex);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (!path.empty()) {
    handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  }
  DCB dcb{};
  dcb.DCBlength = sizeof(DCB);
  // A name that opens but is no serial port (its line settings cannot be read) is refused too.
  if (handle != INVALID_HANDLE_VALUE && !GetCommState(handle, &dcb)) {
    CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    messages_.ShowMessage(kMessageFailure);
    return false;
  }
  impl_->handle = handle;
  ApplyLineSettings(dcb, baudIndex);
  SetCommState(handle, &dcb);
  SetupComm(handle, kQueueSize, kQueueSize);
  COMMTIMEOUTS timeouts{};  // all zero: neither reads nor writes time out in the driver
  SetCommTimeouts(handle, &timeouts);
  SetCommMask(handle, EV_RXCHAR);
  return true;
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
}

bool SerialPort::SendFrame(std::uint8_t* frame, std::size_t length) {
  if (!IsOpen() || frame == nullptr || length < 2 || length > std::numeric_limits<DWORD>::max()) {
    return false;
  }
  PurgeComm(impl_->handle, PURGE_RXCLEAR);
  PurgeComm(impl_->handle, PURGE_TXCLEAR);
  requests_.fetch_add(1, std::memory_order_release);
  PutCrc(frame, length);
  return WriteWhole(impl_->handle, frame, static_cast<DWORD>(length));
}

void SerialPort::ClosePort() {
  if (IsOpen()) {
    CloseHandle(impl_->handle);
    impl_->handle = INVALID_HANDLE_VALUE;
  }
}

}  // namespace zornik
