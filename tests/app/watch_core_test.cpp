// The watch core without a window: under QCoreApplication (this program links no widget and no
// GUI library), against zornik-sim behind COM1, it polls device 1 on the headless controls, keeps
// the journal and the history as the window program does, and runs the user's command.
#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/HeadlessControls.h"
#include "app/WatchCore.h"
#include "journal/EventJournal.h"
#include "journal/History.h"
#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "tests/common/ConfigHome.h"
#include "tests/common/SimHarness.h"
#include "tests/common/TempDir.h"

namespace fs = std::filesystem;

namespace zornik::test {

// The engine's pauses as plain waits: nothing else runs on the core's thread meanwhile.
class SleepingClock : public Clock {
 public:
  void Pause(int milliseconds) override { QTest::qSleep(milliseconds); }
  std::int64_t NowMs() override { return app::SystemJournalClock::SteadyNow(); }
};

class TestWatchCore : public QObject {
  Q_OBJECT

 private slots:
  void runsHeadlessAgainstTheSimulator();
};

void TestWatchCore::runsHeadlessAgainstTheSimulator() {
  QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
  ConfigHome home;  // the private port folder, where COM1 is the simulator's line
  TempDir data;
  auto sim = StartListening("COM1", {"--scenario", "outage", "--speed", "10"});
  QVERIFY(sim != nullptr);
  SerialPort port;
  SleepingClock clock;
  app::WatchCore core(
      port, clock,
      [&port](ReceiverEvents& events) { return std::make_unique<ReceiverThread>(port, events); },
      data.path());
  app::HeadlessControls controls(core);
  // A command on the mains' loss runs without a window too: a script that leaves a file.
  const fs::path ran = data.path() / "ran.txt";
  const fs::path script = data.path() / "note.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\necho \"$UPS_EVENT\" > '" << ran.string() << "'\n";
  }
  fs::permissions(script, fs::perms::owner_all);
  AlertSettings alerts;
  alerts.Commands.push_back(CommandSetting{"MAINS_LOST", script.string(), {}, 0, 30'000});
  QString error;
  QVERIFY2(core.ApplyAlertSettings(alerts, error), qPrintable(error));
  core.Settings().PortIndex = 0;  // COM1
  core.Settings().BaudIndex = 1;  // 9600 baud
  core.Start();
  // Watching resumes without a scan: the port opened, the receiver started, device 1 chosen.
  QCOMPARE(port.OpenPort(0, 1), OpenResult::kOpened);
  core.Flags().PortOpen = true;
  core.Receiver().Start();
  const std::string one = "1";
  core.Engine().TreeView1Click(&one);
  // The simulator's outage (at ten times its pace) reaches the journal and the alerts.
  QTRY_VERIFY_WITH_TIMEOUT(core.Rules().Standing(Alarm::kOnBattery), 30'000);
  QTRY_VERIFY_WITH_TIMEOUT(fs::exists(ran), 5000);
  QTest::qWait(1500);  // one register reply more at least (one a second)
  core.Stop();
  core.Detach();

  std::string events;
  bool onBattery = false;  // a change to it, or a first state that has it already
  const JournalRead read = ReadNewest(data.path(), 100);
  for (auto it = read.Records.rbegin(); it != read.Records.rend(); ++it) {
    events += it->Event + " ";
    onBattery = onBattery || it->Event == "ON_BATTERY" ||
                (it->Event == "STATE" && it->Detail.find("Работа от АКБ") != std::string::npos);
  }
  QVERIFY2(events.starts_with("START DEVICE_CHOSEN STATE "), events.c_str());
  QVERIFY2(events.ends_with("STOP "), events.c_str());
  QVERIFY2(onBattery, events.c_str());
  const std::int64_t now = app::SystemJournalClock::UtcNow();
  const auto samples = ReadSamples(data.path() / kHistoryFolderName, now - 60'000, now + 1000);
  QVERIFY2(samples.Records.size() >= 2, std::to_string(samples.Records.size()).c_str());
  QVERIFY((samples.Records.front().Flags & kSampleAfterBreak) != 0);  // the first after a choice
  QCOMPARE(int{samples.Records.back().Address}, 1);
}

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::TestWatchCore)
#include "watch_core_test.moc"
