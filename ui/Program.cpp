#include "ui/Program.h"

#include "ui/StopSignals.h"

#include <string>
#include <utility>

namespace zornik::ui {

Program::Program(FramePort& port, Dialogs& dialogs, Clock& clock,
                 const ReceiverFactory& makeReceiver, std::filesystem::path configPath) {
  form1_ = std::make_unique<TForm1>(TForm1::Parts{flags_, device_, dialogs});
  outcomes_ = std::make_unique<ReceiverOutcomes>(flags_, device_, form1_->HandOff());
  receiver_ = makeReceiver(*outcomes_);
  engine_ = std::make_unique<MonitorEngine>(
      MonitorParts{flags_, device_, settings_, port, *receiver_, form1_->Timer1Control(),
                   form1_->ProgressBar1Control(), form1_->TreeView1Control(), clock, dialogs});
  form1_->Start(*engine_);
  settingsFile_ = std::make_unique<PortSettingsFile>(
      PortSettingsParts{settings_, port, flags_, dialogs, std::move(configPath)});
  form3_ = std::make_unique<TForm3>(TForm3::Parts{*settingsFile_, dialogs});
  QObject::connect(form1_.get(), &TForm1::SettingsRequested, form3_.get(), &TForm3::ShowWindow);
}

Program::~Program() = default;

int RunGuarded(Dialogs& dialogs, const std::function<int()>& start) {
  std::string message;
  try {
    return start();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
  }
  dialogs.ShowError(message);
  return 1;
}

int RunMessageLoop(QApplication& app, Program& program) {
  TForm1& form1 = program.Form1();
  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&form1, &TForm1::Closed, &app, &QCoreApplication::quit);
  const StopSignals stopSignals(form1);
  form1.show();
  return QApplication::exec();
}

}  // namespace zornik::ui
