// ЗОРНИК Monitor: the window application.
#include <QApplication>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "ui/CommandLine.h"
#include "ui/Dialogs.h"
#include "ui/Look.h"
#include "ui/Program.h"
#include "ui/ServingClock.h"

int main(int argc, char** argv) {
  if (zornik::ui::ActionOf(std::vector<std::string_view>(argv + 1, argv + argc)) ==
      zornik::ui::StartAction::kHelp) {
#ifdef _WIN32
    const std::string help = zornik::ui::HelpText(zornik::ui::HelpSystem::kWindows);
#else
    const std::string help = zornik::ui::HelpText(zornik::ui::HelpSystem::kLinux);
#endif
    return std::fputs(help.c_str(), stdout) >= 0 && std::fflush(stdout) == 0 ? 0 : 1;
  }
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::ui::QtDialogs dialogs;
  return zornik::ui::RunGuarded(dialogs, [&app, &dialogs] {
    zornik::SerialPort port;
    zornik::ui::ServingClock clock;
    zornik::ui::Program program(
        port, dialogs, clock,
        [&port](zornik::ReceiverEvents& events) {
          return std::make_unique<zornik::ReceiverThread>(port, events);
        },
        zornik::kConfigFileName, zornik::ui::JournalFolderOf(QCoreApplication::arguments()));
    dialogs.SetOwner(&program.Form1());
    return zornik::ui::RunMessageLoop(app, program);
  });
}
