// The wired program for the tests that watch it live against zornik-sim (the journal's, the
// history's and the alerts'): the wall clock, serving the window's thread until a condition,
// device 1 chosen without the scan, the program as main() makes it, and a traced register reply
// decoded. The simulator itself comes from tests/common/SimHarness.h.
#pragma once

#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "app/Program.h"
#include "app/ServingClock.h"
#include "config/ConfigFile.h"
#include "monitor/ReceiverThread.h"
#include "protocol/DeviceState.h"
#include "serial/SerialPort.h"
#include "tests/ui/UiFakes.h"

namespace zornik::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using WallClock = std::chrono::system_clock;

inline std::int64_t WallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(WallClock::now().time_since_epoch())
      .count();
}

// Serves the window's thread until `done` or the deadline; true when done.
template <typename F>
bool RunUntil(F done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    QTest::qWait(20);
  }
  return true;
}

// The port opened and the receiver started as the first scan does, and device 1 listed as its
// answer would list it, without asking every address; then device 1 is chosen.
inline bool OpenAndChooseWithoutScan(app::Program& program, SerialPort& port) {
  if (port.OpenPort(program.Settings().PortIndex, program.Settings().BaudIndex) !=
      OpenResult::kOpened) {
    return false;
  }
  program.Flags().PortOpen = true;
  program.Receiver().Start();
  ui::TForm1& form = program.Form1();
  form.HandOff().AddDeviceEntry("1");
  if (!RunUntil([&form] { return form.TreeView1->Root()->childCount() == 1; }, 2000ms)) {
    return false;
  }
  QTreeWidgetItem* entry = form.TreeView1->Root()->child(0);
  form.TreeView1->expandItem(form.TreeView1->Root());
  QTest::mouseClick(form.TreeView1->viewport(), Qt::LeftButton, {},
                    form.TreeView1->visualItemRect(entry).center());
  return program.Engine().SlaveAddress() == 1;
}

// A folder for one live test: Config (config.ini naming COM1 at 9600 baud), Data (the journal's
// folder, not made) and the private port folder ($XDG_CONFIG_HOME) in it.
struct LiveFolder {
  LiveFolder() {
    ::setenv("XDG_CONFIG_HOME", Work.c_str(), 1);
    std::ofstream(Config, std::ios::binary) << "0\r\n1\r\n";
  }
  QTemporaryDir Dir;
  fs::path Work = Dir.path().toStdString();
  fs::path Data = Work / "data";
  fs::path Config = Work / kConfigFileName;
};

// The wired program as main() makes it, with its journal in `data`.
struct LiveProgram {
  LiveProgram(const fs::path& config, const fs::path& data)
      : program(
            port, dialogs, clock,
            [this](ReceiverEvents& events) {
              return std::make_unique<ReceiverThread>(port, events);
            },
            config, data) {
    program.Form1().show();
  }
  RecordingDialogs dialogs;
  SerialPort port;
  app::ServingClock clock;
  app::Program program;
};

// A register reply as the program decodes it.
inline DeviceState Decoded(const std::vector<std::uint8_t>& bytes) {
  std::array<std::uint8_t, kRegisterReplyLength> reply{};
  std::copy_n(bytes.begin(), kRegisterReplyLength, reply.begin());
  return DecodeRegisterReply(reply);
}

}  // namespace zornik::test
