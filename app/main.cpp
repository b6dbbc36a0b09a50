// ЗОРНИК Monitor: the window application.
#include <QApplication>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/CommandLine.h"
#include "app/Program.h"
#include "app/ServingClock.h"
#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "ui/Dialogs.h"
#include "ui/Look.h"

int main(int argc, char** argv) {
#ifndef _WIN32
  // As the system gave them, before QApplication takes its own out: "--data" names a folder by
  // these bytes.
  const std::vector<std::string> arguments(argv, argv + argc);
#endif
  if (zornik::app::ActionOf(std::vector<std::string_view>(argv + 1, argv + argc)) ==
      zornik::app::StartAction::kHelp) {
#ifdef _WIN32
    const std::string help = zornik::app::HelpText(zornik::app::HelpSystem::kWindows);
#else
    const std::string help = zornik::app::HelpText(zornik::app::HelpSystem::kLinux);
#endif
    return std::fputs(help.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  }
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::ui::QtDialogs dialogs;
  return zornik::app::RunGuarded(dialogs, [&] {
#ifdef _WIN32
    // Qt reads the command line from the system in UTF-16: the folder's name comes whole.
    std::optional<std::filesystem::path> folder =
        zornik::app::JournalFolderOf(QCoreApplication::arguments());
#else
    std::optional<std::filesystem::path> folder = zornik::app::JournalFolderOf(arguments);
#endif
    zornik::SerialPort port;
    zornik::app::ServingClock clock;
    zornik::app::Program program(
        port, dialogs, clock,
        [&port](zornik::ReceiverEvents& events) {
          return std::make_unique<zornik::ReceiverThread>(port, events);
        },
        zornik::kConfigFileName, std::move(folder));
    dialogs.SetOwner(&program.Form1());
    return zornik::app::RunMessageLoop(app, program);
  });
}
