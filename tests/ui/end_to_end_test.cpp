// The program against zornik-sim on a pseudo-terminal: the windows, the engine, the real serial
// port and receiver thread, wired as main() wires them. The scan button is pressed, the device
// entry chosen, the device's values reach the engine's state and the window; closing the window
// stops the receiver and closes the port, and the line goes quiet.
//
// The simulator runs frozen (--speed 0), so the device reports known values, and the window is
// checked against them: the five gauges pixel for pixel (bar ends worked out from the
// gauges' rules in FrozenWindow.h, not by the drawing code), the seven lamps, the readouts and
// the option lists.
// The process runs under the Russian locale (set in main(), whatever the environment says):
// the regional readouts show a comma, the printf-style ones keep their point.
#include <QLocale>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/Program.h"
#include "app/ServingClock.h"
#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "tests/common/SimHarness.h"
#include "tests/ui/FrozenWindow.h"
#include "tests/ui/UiFakes.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

namespace fs = std::filesystem;

// The threads of this process, less the workers of Qt's global thread pool ("Thread (pooled)"):
// painting starts and ends those on its own.
int ThreadCount() {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    count += name == "Thread (pooled)" ? 0 : 1;
  }
  return count;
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

// What the window shows that differs from what it must show for the frozen device: the five
// gauges, the lamps, the readouts, the marker caption and the option lists. Empty when all match.
QStringList DisplayDifferences(ui::TForm1& form, const DeviceState& s) {
  QStringList differences;
  differences << GaugeDifferences(
      {form.Image2->Picture(), form.Image3->Picture(), form.Image4->Picture(),
       form.Image5->Picture(), form.Image6->Picture(), form.Image1->Picture()},
      s, clTransparent);
  const int marker = NominalCurrentMarker(s.CapacityAh);
  // The readouts: "%.3f" cut by one character with a point (Edit1, Edit3); the regional fixed
  // format with the Russian comma (Edit2, Edit4, Edit7, Label22); the general format (Edit5).
  const struct {
    const char* name;
    QString shown;
    const char* expected;
  } texts[] = {
      {"Edit1", form.Edit1->text(), "24.75 В"}, {"Edit2", form.Edit2->text(), "24,00 В"},
      {"Edit3", form.Edit3->text(), "1.20 А"},  {"Edit4", form.Edit4->text(), "25,0 C"},
      {"Edit5", form.Edit5->text(), "60 %"},    {"Edit6", form.Edit6->text(), "12 А/ч"},
      {"Edit7", form.Edit7->text(), "22,5В"},   {"Label22", form.Label22->text(), "1,2А"},
  };
  for (const auto& t : texts) {
    if (t.shown != QString::fromUtf8(t.expected)) {
      differences << QStringLiteral("%1: \"%2\" instead of \"%3\"")
                         .arg(t.name, t.shown, QString::fromUtf8(t.expected));
    }
  }
  // The caption's left edge, in the group's coordinates: the marker column less 10.
  if (form.Label22->x() != marker - 10) {
    differences << QStringLiteral("Label22 at x = %1 instead of %2")
                       .arg(form.Label22->x())
                       .arg(marker - 10);
  }
  const int groups[] = {form.RadioGroup1->ItemIndex(), form.RadioGroup2->ItemIndex(),
                        form.RadioGroup3->ItemIndex()};
  const int settings[] = {s.BatteryPolicy, s.BacklightMode, s.BuzzerMode};
  for (int g = 0; g < 3; ++g) {
    if (groups[g] != settings[g]) {
      differences << QStringLiteral("RadioGroup%1: item %2 instead of %3")
                         .arg(g + 1)
                         .arg(groups[g])
                         .arg(settings[g]);
    }
  }
  return differences;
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

  // The regional readouts below are checked with the Russian separators (see main()).
  QCOMPARE(QLocale::system().decimalPoint(), QStringLiteral(","));

  SimHarness sim({"--link", "COM1", "--speed", "0", "--trace-file", trace.string()},
                 {{"XDG_CONFIG_HOME", xdg}});
  const fs::path line = sim.Path();
  QVERIFY2(!line.empty(), sim.Stderr().c_str());
  const fs::path link = fs::path(xdg) / "zornik" / "ports" / "COM1";
  QTRY_VERIFY_WITH_TIMEOUT(fs::is_symlink(link), 10000);
  // A device on a real line listens before the port opens; the simulator looks for a new opener
  // of its line only every 50 ms, and would see the scan's first request late, answering it just
  // before the next request purges the answer. So the line is opened here first and the device
  // asked once: the simulator is listening when the program opens the port.
  MasterLine listening(line.string());
  QCOMPARE(listening.Exchange({0x01, 0x07, 0x41, 0xE2}, 5).size(), size_t{5});

  const fs::path config = fs::path(work.path().toStdString()) / kConfigFileName;
  std::ofstream(config, std::ios::binary) << "0\r\n1\r\n";  // COM1, 9600 baud

  RecordingDialogs dialogs;
  SerialPort port;
  app::ServingClock clock;
  app::Program program(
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
  listening.Close();

  // The operator opens the root and chooses the device: the poll starts.
  form.TreeView1->expandItem(form.TreeView1->Root());
  QTest::mouseClick(form.TreeView1->viewport(), Qt::LeftButton, {},
                    form.TreeView1->visualItemRect(entry).center());
  QCOMPARE(program.Engine().SlaveAddress(), 1);
  QVERIFY(form.Timer1->isActive());

  // The device's values reach the engine's state: exactly the frozen device's ...
  QTRY_VERIFY_WITH_TIMEOUT(program.Device().Copy().CapacityAh == 12, 10000);
  const DeviceState state = program.Device().Copy();
  QVERIFY2(state == FrozenDevice(), qPrintable(Describe(state)));
  QVERIFY(program.Flags().Online.load());

  // ... whose bar ends, from the gauges' rules, are these:
  QCOMPARE(BatteryBarEnd(state.BatteryVoltage), 97);  // trunc(6.75 x 14) + 3
  QCOMPARE(SupplyBarEnd(state.SupplyVoltage), 101);   // trunc(6.0 x 16.34) + 3
  QCOMPARE(CurrentBarEnd(state.ChargeCurrent), 123);  // trunc(1.2F x 100) + 3
  QCOMPARE(NominalCurrentMarker(state.CapacityAh), 122);
  QCOMPARE(LevelBarEnd(state.ChargePercent), 211);  // trunc(single(3.47 x 60) + 3)
  QCOMPARE(ThermometerTop(state.Temperature), 54);  // trunc(94 - single(80 x 0.5))
  // 1.2F is a little above the nominal current 12 x 0.1 (in double): the gauge takes its second
  // case, bar up to the marker and on to the end, which covers the same columns.
  QVERIFY(static_cast<double>(state.ChargeCurrent) > state.CapacityAh * 0.1);

  // ... and the window, from the next refresh on (one a second): the bars, the lamps (0x0D:
  // lamps 0, 2 and 3 lit), the readouts and the option lists.
  QStringList differences;
  QTRY_VERIFY2_WITH_TIMEOUT((differences = DisplayDifferences(form, state)).isEmpty(),
                            qPrintable(differences.join(QLatin1Char('\n'))), 10000);
  QCOMPARE(form.Edit6->text(), QString::fromUtf8("12 А/ч"));
  QCOMPARE(form.Image1->Picture().pixel(11, 8), display::clRed);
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
  // The readouts are checked as an operator in Russia sees them, whatever the caller's locale:
  // LC_ALL decides the numbers of QLocale::system() and of the C library.
  ::setenv("LC_ALL", "ru_RU.UTF-8", 1);
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::test::TestEndToEnd test;
  return QTest::qExec(&test, argc, argv);
}

#include "end_to_end_test.moc"
