// Stand-ins for the parts around the windows: message boxes that record, and the main window with
// the real engine over the engine's fakes (tests/common/Fakes.h).
#pragma once

#include <QApplication>

#include <string>
#include <vector>

#include "config/PortSettings.h"
#include "monitor/LinkFlags.h"
#include "monitor/MonitorEngine.h"
#include "monitor/SharedDeviceState.h"
#include "tests/common/Fakes.h"
#include "ui/Dialogs.h"
#include "ui/Look.h"
#include "ui/Unit1.h"

namespace zornik::test {

class RecordingDialogs : public ui::Dialogs {
 public:
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  void ShowError(const std::string& text) override { errors.push_back(text); }

  std::vector<std::string> messages;
  std::vector<std::string> errors;
};

// The main window with the real engine over the fakes. The port and the receiver write into `log`,
// the clock its pauses into `pauses`.
struct Form1Rig {
  LinkFlags flags;
  SharedDeviceState device;
  PortSettings settings;
  RecordingDialogs dialogs;
  Log log;
  Log pauses;
  FakePort port{log};
  FakeReceiver receiver{log};
  FakeClock clock{pauses};
  ui::TForm1 form{{flags, device, dialogs}};
  MonitorEngine engine{MonitorParts{flags, device, settings, port, receiver, form.Timer1Control(),
                                    form.ProgressBar1Control(), form.TreeView1Control(), clock,
                                    dialogs}};

  Form1Rig() { form.Start(engine); }
};

}  // namespace zornik::test
