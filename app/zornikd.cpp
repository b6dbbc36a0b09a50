// zornikd: the monitor without a window, as a service. Everything it does comes from one settings
// file (--config, by default /etc/zornik/zornikd.ini on Linux and
// %ProgramData%\zornik\zornikd.ini on Windows); it logs to the standard error output in the form
// the system's journal reads, ends cleanly on SIGTERM or SIGINT and rereads its file on SIGHUP.
#include <QCoreApplication>
#include <QDir>
#include <QStringList>

#include <cstdio>
#include <filesystem>
#include <string>

#include "app/Service.h"
#include "app/ServiceSignals.h"

namespace {

constexpr char kHelp[] =
    "Usage: zornikd [--config FILE]\n"
    "Watches ZORNIK UPS devices on a Modbus RTU line without a window, keeps their journal and\n"
    "history, runs the alerts' commands and this host's shutdown, and serves the units over the\n"
    "network UPS protocol and as a Prometheus metrics page, as its settings file says.\n"
    "\n"
    "  --config FILE  the settings file (default: %1)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "SIGTERM and SIGINT end it (STOP in the journal); SIGHUP rereads the file. Messages go to the\n"
    "standard error output, each line with its level for the system's journal (<3> to <6>).\n";

std::filesystem::path DefaultData() {
#ifdef _WIN32
  return std::filesystem::path((QDir::fromNativeSeparators(qEnvironmentVariable(
                                    "ProgramData", QStringLiteral("C:/ProgramData"))) +
                                QStringLiteral("/zornik"))
                                   .toStdU16String());
#else
  return "/var/lib/zornik";
#endif
}

QString DefaultConfig() {
#ifdef _WIN32
  return QDir::fromNativeSeparators(
             qEnvironmentVariable("ProgramData", QStringLiteral("C:/ProgramData"))) +
         QStringLiteral("/zornik/zornikd.ini");
#else
  return QStringLiteral(ZORNIKD_DEFAULT_CONFIG);
#endif
}

int Usage(const char* problem) {
  std::fprintf(stderr, "zornikd: %s\nTry 'zornikd --help'.\n", problem);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QString config;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      const QByteArray help =
          QString::fromLatin1(kHelp).arg(QDir::toNativeSeparators(DefaultConfig())).toLocal8Bit();
      return std::fputs(help.constData(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (a == "--version") {
      return std::fputs("zornikd " ZORNIK_VERSION "\n", stdout) >= 0 ? 0 : 1;
    }
    if (a == "--config" && i + 1 < argc) {
      config = QString::fromLocal8Bit(argv[++i]);
    } else if (a.starts_with("--config=")) {
      config = QString::fromLocal8Bit(argv[i] + 9);
    } else {
      return Usage(("unknown option: " + a).c_str());
    }
  }
  if (config.isEmpty()) {
    config = DefaultConfig();
  }
  QCoreApplication app(argc, argv);
  zornik::app::Service service(config, DefaultData());
  const auto stop = [&service] {
    service.Stop();
    QCoreApplication::quit();
  };
  zornik::app::ServiceSignals serviceSignals;
  QObject::connect(&serviceSignals, &zornik::app::ServiceSignals::ReloadAsked, &service,
                   &zornik::app::Service::Reload);
  QObject::connect(&serviceSignals, &zornik::app::ServiceSignals::StopAsked, &app,
                   [stop](int) { stop(); });
  if (!service.Start()) {
    return 1;
  }
  return QCoreApplication::exec();
}
