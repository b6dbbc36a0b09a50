#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QVariant>

#include <windows.h>

#include <tlhelp32.h>

#include "app/CommandProcess.h"

namespace zornik::app {

namespace {

// The job of a started command, kept on its QProcess.
constexpr const char* kJobProperty = "zornikJob";

HANDLE JobOf(const QProcess& process) {
  return reinterpret_cast<HANDLE>(process.property(kJobProperty).value<quintptr>());
}

// "C:\..." or "\\server\share\...": nothing is looked for in a folder of this program's choosing.
bool Absolute(const QString& program) {
  const QString p = QDir::toNativeSeparators(program);
  return (p.size() > 3 && p[0].isLetter() && p[1] == u':' && p[2] == u'\\') ||
         p.startsWith(QStringLiteral("\\\\"));
}

QString SystemFolder() {
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) {
    return {};
  }
  return QString::fromWCharArray(folder, static_cast<int>(n));
}

// Resumes the threads of process `pid`, made suspended: its main thread, the only one.
void Resume(DWORD pid) {
  HANDLE all = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (all == INVALID_HANDLE_VALUE) {
    return;
  }
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = ::Thread32First(all, &entry); more; more = ::Thread32Next(all, &entry)) {
    if (entry.th32OwnerProcessID != pid) {
      continue;
    }
    if (HANDLE thread = ::OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID)) {
      ::ResumeThread(thread);
      ::CloseHandle(thread);
    }
  }
  ::CloseHandle(all);
}

}  // namespace

QString PrepareCommand(QProcess& process, const QString& program, const QStringList& arguments) {
  if (!Absolute(program)) {
    return QString::fromUtf8(
        "нужен полный путь к программе (C:\\...); программа без пути не ищется");
  }
  const QString suffix = program.section(u'.', -1).toLower();
  if (suffix == u"bat" || suffix == u"cmd") {
    // cmd.exe would read the line for & | < > ^ and %VAR%: the script and its arguments are put
    // in variables of its environment and named in double quotes, where those characters are
    // plain text and a value expanded is not expanded again. A double quote or a line break
    // would end the quoting: such an argument is refused.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ZORNIK_COMMAND_SCRIPT"), QDir::toNativeSeparators(program));
    QString line = QStringLiteral("\"%ZORNIK_COMMAND_SCRIPT%\"");
    for (int i = 0; i < arguments.size(); ++i) {
      const QString& a = arguments[i];
      if (a.contains(u'"') || a.contains(u'\n') || a.contains(u'\r') || a.contains(QChar(0))) {
        return QString::fromUtf8(
                   "аргумент %1 сценария .bat/.cmd содержит кавычку или перевод строки: "
                   "cmd.exe не передаст его как есть")
            .arg(i + 1);
      }
      if (a.isEmpty()) {
        line += QStringLiteral(" \"\"");  // an empty variable is no variable to cmd.exe
        continue;
      }
      const QString name = QStringLiteral("ZORNIK_COMMAND_ARG_%1").arg(i + 1);
      environment.insert(name, a);
      line += QStringLiteral(" \"%") + name + QStringLiteral("%\"");
    }
    const QString system = SystemFolder();
    if (system.isEmpty()) {
      return QString::fromUtf8("не найдена системная папка Windows (cmd.exe)");
    }
    process.setProgram(system + QStringLiteral("\\cmd.exe"));
    process.setArguments({});
    // /d: no AutoRun; /e:on /v:off: the parsing above, whatever the registry says; /s /c: the
    // line between the outer quotes as it is.
    process.setNativeArguments(QStringLiteral("/d /e:on /v:off /s /c \"") + line +
                               QStringLiteral("\""));
    process.setProcessEnvironment(environment);
  } else {
    process.setProgram(QDir::toNativeSeparators(program));
    process.setArguments(arguments);
  }
  // Suspended until it is in its job, so that nothing it starts escapes the job. No
  // JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE: the command outlives this program.
  process.setCreateProcessArgumentsModifier(
      [](QProcess::CreateProcessArguments* a) { a->flags |= CREATE_SUSPENDED; });
  return {};
}

void CommandStarted(QProcess& process) {
  const auto pid = static_cast<DWORD>(process.processId());
  if (HANDLE job = ::CreateJobObjectW(nullptr, nullptr)) {
    HANDLE handle = ::OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, pid);
    if (handle != nullptr && ::AssignProcessToJobObject(job, handle)) {
      process.setProperty(kJobProperty, QVariant::fromValue(reinterpret_cast<quintptr>(job)));
    } else {
      ::CloseHandle(job);  // run all the same: at the limit only the command itself is stopped
    }
    if (handle != nullptr) {
      ::CloseHandle(handle);
    }
  }
  Resume(pid);
}

bool TermCommand(QProcess& process) {
  KillCommand(process);
  return false;
}

void KillCommand(QProcess& process) {
  if (HANDLE job = JobOf(process)) {
    ::TerminateJobObject(job, 1);
  } else {
    process.kill();
  }
}

void ReleaseCommand(QProcess& process) {
  if (HANDLE job = JobOf(process)) {
    ::CloseHandle(job);
    process.setProperty(kJobProperty, QVariant());
  }
}

}  // namespace zornik::app
