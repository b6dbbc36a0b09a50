// Stand-ins for the parts around the windows: message boxes that record, and the main window with
// the real engine over the engine's fakes (tests/common/Fakes.h).
#pragma once

#include <QApplication>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/WatchCore.h"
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

// A receiver that never starts: the program's windows without a line.
class NoReceiver : public ReceiverControl {
 public:
  void Start() override {}
  void StopReceiver() override {}
  bool Started() const override { return false; }
};

// The receiver control's maker for a program or a core without a line.
inline app::WatchCore::ReceiverFactory NoReceiverFactory() {
  return [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); };
}

// What a watch core needs from around it, as fakes: a port that records, a clock that records its
// pauses.
struct CoreRig {
  Log log;
  FakePort port{log};
  Log pauses;
  FakeClock clock{pauses};
};

// The whole program over the fakes, its settings file `configPath`, its data in `dataFolder`.
struct ProgramRig {
  ProgramRig(const std::filesystem::path& configPath,
             std::optional<std::filesystem::path> dataFolder)
      : program(
            port, dialogs, clock, [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); },
            configPath, std::move(dataFolder)) {}
  RecordingDialogs dialogs;
  Log log;
  FakePort port{log};
  Log pauses;
  FakeClock clock{pauses};
  app::Program program;
};

}  // namespace zornik::test
