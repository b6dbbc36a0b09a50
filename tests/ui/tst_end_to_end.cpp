// The program against zornik-sim on a pseudo-terminal: the windows, the engine, the real serial
// port and receiver thread, wired as main() wires them. The scan button is pressed, the device
// entry chosen, the device's values reach the engine's state and the window; closing the window
// stops the receiver and closes the port, and the line goes quiet.
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "tests/sim/SimRunner.h"
#include "tests/ui/UiFakes.h"
#include "ui/Program.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

namespace fs = std::filesystem;

// The threads of this process.
int ThreadCount() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Threads:", 0) == 0) {
      return std::stoi(line.substr(8));
    }
  }
  return -1;
}

// Whether this process holds a descriptor of `device` open.
bool HoldsOpen(const fs::path& device) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path(), ec) == device) {
      return true;
    }
  }
  return false;
}

// The requests the simulator has received so far (RX lines of its trace).
int RequestsReceived(const fs::path& trace) {
  std::ifstream in(trace);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    count += line.find(" RX ") != std::string::npos ? 1 : 0;
  }
  return count;
}

class TestEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void scanChooseWatchAndClose();
};

void TestEndToEnd::scanChooseWatchAndClose() {
  QTemporaryDir portFolderHome;  // a private port folder: $XDG_CONFIG_HOME/zornik/ports
  QTemporaryDir work;            // the working directory with config.ini
  QVERIFY(portFolderHome.isValid() && work.isValid());
  const std::string xdg = portFolderHome.path().toStdString();
  QCOMPARE(::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1), 0);
  const fs::path trace = fs::path(work.path().toStdString()) / "trace.txt";

  simtest::SimRunner sim({"--link", "COM1", "--trace-file", trace.string()},
                         {{"XDG_CONFIG_HOME", xdg}});
  const fs::path line = sim.Path();
  QVERIFY2(!line.empty(), sim.Stderr().c_str());
  const fs::path link = fs::path(xdg) / "zornik" / "ports" / "COM1";
  QTRY_VERIFY_WITH_TIMEOUT(fs::is_symlink(link), 10000);

  const fs::path config = fs::path(work.path().toStdString()) / kConfigFileName;
  std::ofstream(config, std::ios::binary) << "0\r\n1\r\n";  // COM1, 9600 baud

  RecordingDialogs dialogs;
  SerialPort port(dialogs);
  ui::BlockingClock clock;
  ui::Program program(
      port, dialogs, clock,
      [&port](ReceiverEvents& events) { return std::make_unique<ReceiverThread>(port, events); },
      config);
  QCOMPARE(program.Settings().PortIndex, 0);
  QCOMPARE(program.Settings().BaudIndex, 1);
  ui::TForm1& form = program.Form1();
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  const int threadsBefore = ThreadCount();

  // "Обновить список": the port opens, the receiver starts, addresses 1 to 247 are asked.
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  QCOMPARE(dialogs.messages, std::vector<std::string>{});  // no "Неудача"
  QVERIFY(port.IsOpen());
  QVERIFY(program.Flags().PortOpen.load());
  QVERIFY(program.Receiver().Started());
  QCOMPARE(ThreadCount(), threadsBefore + 1);
  QCOMPARE(form.ProgressBar1->value(), 0);
  QTRY_COMPARE_WITH_TIMEOUT(form.TreeView1->Root()->childCount(), 1, 5000);
  QTreeWidgetItem* entry = form.TreeView1->Root()->child(0);
  QCOMPARE(entry->text(0), QStringLiteral("1"));

  // The operator opens the root and chooses the device: the poll starts.
  form.TreeView1->expandItem(form.TreeView1->Root());
  QTest::mouseClick(form.TreeView1->viewport(), Qt::LeftButton, {},
                    form.TreeView1->visualItemRect(entry).center());
  QCOMPARE(program.Engine().SlaveAddress(), 1);
  QVERIFY(form.Timer1->isActive());

  // The device's values reach the engine's state (the simulator's device: 12 Ah, buzzer on,
  // threshold 22.5 V, on mains) ...
  QTRY_VERIFY_WITH_TIMEOUT(program.Device().Copy().CapacityAh == 12, 10000);
  const DeviceState state = program.Device().Copy();
  QCOMPARE(state.BuzzerMode, 1);
  QCOMPARE(state.LowBatteryThreshold, 22.5F);
  QVERIFY(state.StatusBits & kBitMains);
  QVERIFY(state.BatteryVoltage > 18.0F && state.BatteryVoltage < 30.0F);
  QVERIFY(state.SupplyVoltage > 18.0F && state.SupplyVoltage < 30.0F);
  // ... and the window: the next refreshes show them, the mains lamp lit.
  QTRY_COMPARE_WITH_TIMEOUT(form.Edit6->text(), QString::fromUtf8("12 А/ч"), 5000);
  QTRY_COMPARE_WITH_TIMEOUT(form.RadioGroup3->ItemIndex(), 1, 5000);
  QTRY_VERIFY_WITH_TIMEOUT(form.Image1->Picture().pixel(11, 8) == display::clRed, 5000);
  QVERIFY(dialogs.errors.empty());

  // Closing the window: the receiver stops, then the port closes; the line goes quiet.
  QVERIFY(form.close());
  QVERIFY(!port.IsOpen());
  QCOMPARE(ThreadCount(), threadsBefore);
  QVERIFY(!HoldsOpen(fs::canonical(link)));
  const int requests = RequestsReceived(trace);
  QVERIFY(requests >= 247 + 2);
  QTest::qWait(1500);  // three poll periods: no request may come
  QCOMPARE(RequestsReceived(trace), requests);
  QCOMPARE(sim.Stop(SIGTERM), 0);
}

}  // namespace zornik::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::test::TestEndToEnd test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_end_to_end.moc"
