// The watch core without a window: under QCoreApplication (this program links no widget and no
// GUI library), against zornik-sim behind COM1, it polls device 1 on the headless controls, keeps
// the journal and the history as the window program does, and runs the user's command.
#include <QCoreApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "app/HeadlessControls.h"
#include "app/UnitsFile.h"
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
  void watchesEveryUnitAndResumesAfterARestart();
  void unitsFileKeepsOnlyWhatCanBeRead();
};

// The watch core on the system's port with the controls without a window, on COM1 at 9600 baud.
struct HeadlessCore {
  explicit HeadlessCore(const fs::path& data)
      : core(
            port, clock,
            [this](ReceiverEvents& events) {
              return std::make_unique<ReceiverThread>(port, events);
            },
            data),
        controls(core) {
    core.Settings().PortIndex = 0;  // COM1
    core.Settings().BaudIndex = 1;  // 9600 baud
  }
  SerialPort port;
  SleepingClock clock;
  app::WatchCore core;
  app::HeadlessControls controls;
};

// The notices the rules give, as a window would show them.
class NoticeLog : public ui::AlertOutlet {
 public:
  void Notify(const zornik::Notice& notice) override { titles.push_back(notice.Title); }
  void StateChanged() override {}
  std::vector<std::string> titles;
};

void TestWatchCore::runsHeadlessAgainstTheSimulator() {
  QVERIFY(!QCoreApplication::instance()->inherits("QGuiApplication"));
  ConfigHome home;  // the private port folder, where COM1 is the simulator's line
  TempDir data;
  auto sim = StartListening("COM1", {"--scenario", "outage", "--speed", "10"});
  QVERIFY(sim != nullptr);
  HeadlessCore rig(data.path());
  app::WatchCore& core = rig.core;
  SerialPort& port = rig.port;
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
    onBattery = onBattery || it->Event == "ON_BATTERY" || it->Event == "MAINS_LOST" ||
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

// Units 1 to 3 on the simulator's line, 4 silent. The units file says to resume: at the start unit
// 1 is chosen and 2 to 4 watched with no scan and no click; the outage of each reaches the journal
// and the notices under its name; the silent unit is shown without a link.
void TestWatchCore::watchesEveryUnitAndResumesAfterARestart() {
  ConfigHome home;
  TempDir data;
  auto sim = StartListening("COM1", {"--unit", "1", "--unit", "2", "--unit", "3", "--scenario",
                                     "outage", "--speed", "10"});
  QVERIFY(sim != nullptr);
  QString error;
  const QString unitsFile = QString::fromStdString((data.path() / app::kUnitsFileName).string());
  QVERIFY(app::SaveWatchPlan(unitsFile, QStringLiteral("COM1"),
                             {{{2, "Стойка 2"}, {3, ""}, {4, "Пустая"}}, 1, true}, error));
  HeadlessCore rig(data.path());
  app::WatchCore& core = rig.core;
  NoticeLog notices;
  core.SetAlertOutlet(&notices);
  core.Start();
  core.ResumeAtStart();
  QCOMPARE(int{core.Engine().SlaveAddress()}, 1);
  const auto stateOf = [&core](std::uint8_t address) {
    for (const UnitView& view : core.UnitViews()) {
      if (view.Address == address) {
        return view;
      }
    }
    return UnitView{};
  };
  QTRY_VERIFY_WITH_TIMEOUT(
      stateOf(2).State == TrayState::kOnBattery && stateOf(3).State == TrayState::kOnBattery,
      30'000);
  QCOMPARE(stateOf(4).State, TrayState::kNoLink);
  QTRY_VERIFY_WITH_TIMEOUT(core.Engine().Schedule().Link(4)->Demoted, 5000);
  QVERIFY(stateOf(2).Readings.has_value());
  QTRY_VERIFY_WITH_TIMEOUT(core.Rules().Standing(Alarm::kOnBattery), 10'000);  // the chosen's own
  QTRY_VERIFY_WITH_TIMEOUT(std::find_if(notices.titles.begin(), notices.titles.end(),
                                        [](const std::string& t) {
                                          return t.starts_with("Стойка 2: ");
                                        }) != notices.titles.end(),
                           15'000);
  core.Stop();
  core.Detach();

  std::map<int, std::string> events;  // each unit's events, in order
  std::map<int, bool> onBattery;      // the outage seen: a lamp lit, or lit in the first state
  std::string named;
  const JournalRead read = ReadNewest(data.path(), 500);
  for (auto it = read.Records.rbegin(); it != read.Records.rend(); ++it) {
    events[it->Address] += it->Event + " ";
    if (it->Address == 2 && it->Event == "UNIT_WATCHED") {
      named = it->Text;
    }
    onBattery[it->Address] =
        onBattery[it->Address] || it->Event == "ON_BATTERY" || it->Event == "MAINS_LOST" ||
        (it->Event == "STATE" && it->Detail.find("Работа от АКБ") != std::string::npos);
  }
  QCOMPARE(QString::fromStdString(named), QString::fromUtf8("Стойка 2: Наблюдение за устройством"));
  for (const int unit : {2, 3}) {
    QVERIFY2(events[unit].starts_with("UNIT_WATCHED STATE "), events[unit].c_str());
    QVERIFY2(onBattery[unit], events[unit].c_str());
  }
  QVERIFY2(events[4].find("LINK_LOST") != std::string::npos, events[4].c_str());
  QVERIFY2(events[1].starts_with("DEVICE_CHOSEN STATE "), events[1].c_str());
  // Each unit's readings in the history, under its address.
  const std::int64_t now = app::SystemJournalClock::UtcNow();
  const auto samples =
      ReadSamples(data.path() / kHistoryFolderName, now - 120'000, now + 1000, HistoryDevice{1, 2});
  QVERIFY2(samples.Records.size() >= 2, std::to_string(samples.Records.size()).c_str());
  QVERIFY((samples.Records.front().Flags & kSampleAfterBreak) != 0);
}

// units.ini: what this program writes comes back; a hand-written file gives what can be read of it
// (addresses 1 to 247 once each, clean names), and another port's section is left alone.
void TestWatchCore::unitsFileKeepsOnlyWhatCanBeRead() {
  TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "units.ini").string());
  {
    std::ofstream out(dir.path() / "units.ini");
    out << "[COM2]\nunits=2, 300, 2, x, 5,0\nname5=\"  Стойка\\t 5 \"\nchosen=999\n"
           "resume=true\n[COM3]\nunits=7\n";
  }
  const app::WatchPlan read = app::LoadWatchPlan(path, QStringLiteral("COM2"));
  QCOMPARE(read.Units, (std::vector<UnitName>{{2, ""}, {5, "Стойка 5"}}));
  QCOMPARE(int{read.Chosen}, 0);
  QVERIFY(read.Resume);
  QCOMPARE(QString::fromStdString(
               CleanUnitName((QString(50, u'я') + QStringLiteral("\u0007")).toStdString()))
               .size(),
           40);
  const app::WatchPlan plan{{{9, "Щит, левый"}, {3, ""}}, 9, false};
  QString error;
  QVERIFY(app::SaveWatchPlan(path, QStringLiteral("COM2"), plan, error));
  QCOMPARE(app::LoadWatchPlan(path, QStringLiteral("COM2")), plan);
  QCOMPARE(app::LoadWatchPlan(path, QStringLiteral("COM3")).Units,
           (std::vector<UnitName>{{7, ""}}));
  QVERIFY(app::LoadWatchPlan(path, QStringLiteral("COM4")).Units.empty());
}

}  // namespace zornik::test

QTEST_GUILESS_MAIN(zornik::test::TestWatchCore)
#include "watch_core_test.moc"
