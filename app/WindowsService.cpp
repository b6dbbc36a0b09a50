#include "app/WindowsService.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>

#include <windows.h>

#include <atomic>
#include <thread>

namespace zornik::app {
namespace {

const wchar_t kName[] = L"zornikd";
const wchar_t kShown[] = L"ZORNIK UPS monitor";

QString SystemError(DWORD code) {
  wchar_t* text = nullptr;
  ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  QString message = text != nullptr ? QString::fromWCharArray(text).trimmed()
                                    : QStringLiteral("error %1").arg(code);
  ::LocalFree(text);
  return message;
}

// The service manager's side, on the dispatcher's thread.
struct Session {
  SERVICE_STATUS_HANDLE Handle = nullptr;
  SERVICE_STATUS Status{};
  HANDLE Ended = nullptr;  // set once the program's loop has returned
  std::function<void()> Stop;
  std::atomic<bool> Started{false};
};
Session session;

void Report(DWORD state, DWORD exitCode = NO_ERROR) {
  session.Status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  session.Status.dwCurrentState = state;
  session.Status.dwControlsAccepted =
      state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
  session.Status.dwWin32ExitCode = exitCode;
  session.Status.dwWaitHint = state == SERVICE_RUNNING ? 0 : 10'000;
  if (session.Handle != nullptr) {
    ::SetServiceStatus(session.Handle, &session.Status);
  }
}

DWORD WINAPI Control(DWORD control, DWORD /*type*/, void* /*data*/, void* /*context*/) {
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      Report(SERVICE_STOP_PENDING);
      session.Stop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void WINAPI ServiceMain(DWORD /*argc*/, wchar_t** /*argv*/) {
  session.Handle = ::RegisterServiceCtrlHandlerExW(kName, Control, nullptr);
  if (session.Handle == nullptr) {
    return;
  }
  Report(SERVICE_RUNNING);
  session.Started = true;
  ::WaitForSingleObject(session.Ended, INFINITE);
  Report(SERVICE_STOPPED);
}

}  // namespace

bool InstallService(const QString& config, QString& error) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (manager == nullptr) {
    error = SystemError(::GetLastError());
    return false;
  }
  const QString program = QDir::toNativeSeparators(QCoreApplication::applicationFilePath());
  const QString command = QStringLiteral("\"%1\" --service --config \"%2\"")
                              .arg(program, QDir::toNativeSeparators(config));
  SC_HANDLE service = ::CreateServiceW(
      manager, kName, kShown, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
      SERVICE_ERROR_NORMAL, reinterpret_cast<const wchar_t*>(command.utf16()), nullptr, nullptr,
      nullptr, nullptr, nullptr);
  if (service == nullptr) {
    error = SystemError(::GetLastError());
    ::CloseServiceHandle(manager);
    return false;
  }
  wchar_t description[] =
      L"Watches ZORNIK UPS devices on a serial line, keeps their journal, shuts this computer down "
      L"in time and serves them over the network UPS protocol and as Prometheus metrics.";
  SERVICE_DESCRIPTIONW about{description};
  ::ChangeServiceConfig2W(service, SERVICE_CONFIG_DESCRIPTION, &about);
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return true;
}

bool RemoveService(QString& error) {
  SC_HANDLE manager = ::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) {
    error = SystemError(::GetLastError());
    return false;
  }
  SC_HANDLE service = ::OpenServiceW(manager, kName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (service == nullptr) {
    error = SystemError(::GetLastError());
    ::CloseServiceHandle(manager);
    return false;
  }
  SERVICE_STATUS status{};
  if (::ControlService(service, SERVICE_CONTROL_STOP, &status)) {
    for (int i = 0; i < 100 && ::QueryServiceStatus(service, &status) &&
                    status.dwCurrentState != SERVICE_STOPPED;
         ++i) {
      ::Sleep(100);
    }
  }
  const bool deleted = ::DeleteService(service) != 0;
  if (!deleted) {
    error = SystemError(::GetLastError());
  }
  ::CloseServiceHandle(service);
  ::CloseServiceHandle(manager);
  return deleted;
}

int RunAsService(const std::function<int()>& run, const std::function<void()>& stop) {
  session.Ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  session.Stop = stop;
  std::atomic<bool> dispatched{true};
  std::thread dispatcher([&dispatched] {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kName), ServiceMain}, {nullptr, nullptr}};
    dispatched = ::StartServiceCtrlDispatcherW(table) != 0;
  });
  // The manager calls ServiceMain at once; a process it did not start fails the dispatch.
  while (!session.Started && dispatched) {
    ::Sleep(10);
  }
  if (!session.Started) {
    dispatcher.join();
    ::CloseHandle(session.Ended);
    return -1;
  }
  const int code = run();
  ::SetEvent(session.Ended);
  dispatcher.join();
  ::CloseHandle(session.Ended);
  return code;
}

}  // namespace zornik::app
