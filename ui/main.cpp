// ЗОРНИК Monitor: the window application.
#include <QApplication>

#include <memory>

#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "ui/Dialogs.h"
#include "ui/Look.h"
#include "ui/Program.h"
#include "ui/ServingClock.h"

int main(int argc, char** argv) {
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
