// The journal of the real program against zornik-sim: the wired program (real port, receiver
// thread, recorder, files) scans, chooses device 1 and watches.
// - The outage scenario gives MAINS_LOST, ON_BATTERY, LOAD_DISCONNECTED, MAINS_BACK in this order,
//   each within 1 s of the reply in the simulator's trace that first showed the change, carrying
//   the readings of that reply (of the last register reply before it, for the load), and no link
//   event. At speed 5 the mains fail 2 s after the simulator starts, so the program opens the line
//   without the 7 s scan; the operator raises the low-battery threshold to 22.7 V, just under the
//   battery's 22.71 V under load at the start of the outage, so the load is dropped about 28 model
//   seconds (6 s) after the mains fail instead of 720, and the mains come back 24 s after that.
// - An adapter pulled out for 10 s gives one LINK_LOST and one LINK_BACK.
// - A program killed with SIGKILL and started again gives UNCLEAN_STOP (at the time of the last
//   record before the kill), START, then STATE with no transition after the choice.
// This program also serves as that killed program: "--journal-child WORK DATA" runs the wired
// program on WORK/config.ini with its journal in DATA, scans, chooses device 1 and runs until a
// signal ends it.
#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/ServingClock.h"
#include "journal/EventCsv.h"
#include "journal/EventJournal.h"
#include "monitor/ReceiverThread.h"
#include "protocol/DeviceState.h"
#include "recording/EventRecorder.h"
#include "serial/SerialPort.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/SimHarness.h"
#include "tests/ui/LiveProgram.h"
#include "tests/ui/UiFakes.h"

namespace zornik::test {

// The records of a folder, oldest first.
std::vector<EventRecord> Records(const fs::path& folder) {
  JournalRead read = ReadNewest(folder, 100000);
  return {read.Records.rbegin(), read.Records.rend()};
}

std::vector<std::string> Names(const std::vector<EventRecord>& records) {
  std::vector<std::string> names;
  for (const EventRecord& r : records) {
    names.push_back(r.Event);
  }
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string all;
  for (const std::string& n : names) {
    all += (all.empty() ? "" : " ") + n;
  }
  return all;
}

bool Has(const fs::path& folder, const std::string& event, std::size_t times = 1) {
  std::size_t n = 0;
  for (const EventRecord& r : Records(folder)) {
    n += r.Event == event ? 1 : 0;
  }
  return n >= times;
}

// "Обновить список", then a click on device 1; false when the device is not listed in time.
bool ScanAndChoose(ui::TForm1& form) {
  QTest::mouseClick(form.Button1, Qt::LeftButton);
  if (!RunUntil([&form] { return form.TreeView1->Root()->childCount() == 1; }, 5000ms)) {
    return false;
  }
  QTreeWidgetItem* entry = form.TreeView1->Root()->child(0);
  form.TreeView1->expandItem(form.TreeView1->Root());
  QTest::mouseClick(form.TreeView1->viewport(), Qt::LeftButton, {},
                    form.TreeView1->visualItemRect(entry).center());
  return true;
}

class TestJournalLive : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void outageInOrderWithTheReadingsSent();
  void pulledAdapterGivesOneLossAndOneReturn();
  void killedAndStartedAgain();

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  fs::path work_;
  fs::path data_;
  fs::path config_;
};

void TestJournalLive::init() {
  dir_ = std::make_unique<QTemporaryDir>();
  work_ = dir_->path().toStdString();
  data_ = work_ / "data" / "zornik";
  config_ = work_ / kConfigFileName;
  QCOMPARE(::setenv("XDG_CONFIG_HOME", work_.c_str(), 1), 0);  // the private port folder
}

void TestJournalLive::outageInOrderWithTheReadingsSent() {
  std::ofstream(config_, std::ios::binary) << "0\r\n1\r\n";  // COM1, 9600 baud
  const fs::path trace = work_ / "trace.txt";
  const std::int64_t simStartedAfter = WallMs();
  auto sim = StartListening(
      "COM1", {"--scenario", "outage", "--speed", "5", "--trace-file", trace.string()});
  const std::int64_t simStartedBefore = WallMs();
  QVERIFY(sim != nullptr);
  LiveProgram live(config_, data_);
  QVERIFY(OpenAndChooseWithoutScan(live.program, live.port));
  QVERIFY2(RunUntil([this] { return Has(data_, "STATE"); }, 2000ms),
           Joined(Names(Records(data_))).c_str());
  for (int click = 0; click < 2; ++click) {  // 22.5 V to 22.7 V
    live.program.Form1().UpDown2Click(true);
  }
  QVERIFY2(RunUntil([this] { return Has(data_, "MAINS_BACK"); }, 60s),
           Joined(Names(Records(data_))).c_str());
  // The journal window after the outage shows what the file holds, newest first.
  live.program.Form1().N4->trigger();
  ui::JournalWindow* window = live.program.JournalView();
  QVERIFY(window != nullptr && QTest::qWaitForWindowExposed(window));
  QTRY_VERIFY(window->WholeJournalRead());
  QCOMPARE(static_cast<std::size_t>(window->Model().rowCount()), Records(data_).size());
  if (const char* shot = std::getenv("ZORNIK_JOURNAL_SHOT")) {  // a picture for people to look at
    window->resize(1180, 560);
    QTest::qWait(200);
    window->grab().save(QString::fromLocal8Bit(shot));
  }
  live.program.Form1().close();
  QCOMPARE(sim->Stop(SIGTERM), 0);

  const std::vector<EventRecord> records = Records(data_);
  std::vector<std::string> changes;  // what the outage changed, in order
  for (const EventRecord& r : records) {
    // The mains and the load come back at the same moment: the load's record comes first when
    // the status query happens to be the next request, so only the order of these four is fixed.
    if (r.Event == "MAINS_LOST" || r.Event == "ON_BATTERY" || r.Event == "LOAD_DISCONNECTED" ||
        r.Event == "MAINS_BACK") {
      changes.push_back(r.Event);
    }
    QVERIFY2(GroupOf(r.Event) != EventGroup::kLink, r.Event.c_str());
  }
  QVERIFY2(Joined(changes) == "MAINS_LOST ON_BATTERY LOAD_DISCONNECTED MAINS_BACK",
           Joined(Names(records)).c_str());
  QCOMPARE(Names(records)[0], std::string("START"));
  QCOMPARE(Names(records)[1], std::string("DEVICE_CHOSEN"));
  QCOMPARE(Names(records)[2], std::string("STATE"));

  // Each against the trace: the first reply that showed the change.
  const std::vector<TraceFrame> replies = TraceFrames(trace, "TX");
  struct Change {
    const char* event;
    bool statusReply;  // function 07 (load) rather than 03 (status bits)
    std::uint8_t mask;
    bool set;
  };
  const Change watched[] = {{"MAINS_LOST", false, kBitMains, false},
                            {"ON_BATTERY", false, kBitOnBattery, true},
                            {"LOAD_DISCONNECTED", true, kStatusLoadConnected, false},
                            {"MAINS_BACK", false, kBitMains, true}};
  for (const Change& c : watched) {
    const EventRecord* record = nullptr;
    for (const EventRecord& r : records) {
      if (r.Event == c.event) {
        record = &r;
        break;
      }
    }
    QVERIFY(record != nullptr);
    const TraceFrame* shown = nullptr;
    const TraceFrame* lastRegisters = nullptr;
    std::optional<bool> before;
    for (const TraceFrame& t : replies) {
      const bool isRegisters = t.bytes.size() == kRegisterReplyLength && t.bytes[1] == 0x03;
      const bool isStatus = t.bytes.size() == 5 && t.bytes[1] == 0x07;
      if (!(c.statusReply ? isStatus : isRegisters)) {
        if (isRegisters) {
          lastRegisters = &t;
        }
        continue;
      }
      const std::uint8_t bits = c.statusReply ? t.bytes[2] : t.bytes[34];
      const bool on = (bits & c.mask) != 0;
      if (before.has_value() && *before != on && on == c.set) {
        shown = &t;
        break;
      }
      before = on;
      if (isRegisters) {
        lastRegisters = &t;
      }
    }
    QVERIFY2(shown != nullptr, c.event);
    const std::int64_t tracedEarliest = simStartedAfter + static_cast<std::int64_t>(shown->ms);
    const std::int64_t tracedLatest = simStartedBefore + static_cast<std::int64_t>(shown->ms);
    QVERIFY2(record->UtcMs >= tracedEarliest - 50 && record->UtcMs <= tracedLatest + 1000,
             qPrintable(QStringLiteral("%1 recorded %2 ms after its reply")
                            .arg(c.event)
                            .arg(record->UtcMs - tracedLatest)));
    const TraceFrame* readingsFrom = c.statusReply ? lastRegisters : shown;
    QVERIFY(readingsFrom != nullptr);
    QVERIFY(record->Readings.has_value());
    QVERIFY2(*record->Readings == ReadingsOf(Decoded(readingsFrom->bytes)), c.event);
  }
}

void TestJournalLive::pulledAdapterGivesOneLossAndOneReturn() {
  // COM120 lies above the fixed table: while its link is gone it names no device.
  std::ofstream(config_, std::ios::binary) << "119\r\n1\r\n";
  auto sim = StartListening("COM120", {"--speed", "0"});
  QVERIFY(sim != nullptr);
  LiveProgram live(config_, data_);
  QVERIFY(ScanAndChoose(live.program.Form1()));
  QVERIFY(RunUntil([this] { return Has(data_, "STATE"); }, 5s));
  QCOMPARE(sim->Stop(SIGTERM), 0);  // pulled out: the line and its link go
  sim.reset();
  QVERIFY(RunUntil([this] { return Has(data_, "LINK_LOST"); }, 3s));
  QTest::qWait(10000);
  sim = StartListening("COM120", {"--speed", "0"});  // plugged in again
  QVERIFY(sim != nullptr);
  QVERIFY(RunUntil([this] { return Has(data_, "LINK_BACK"); }, 5s));
  QVERIFY(RunUntil([this] { return Has(data_, "STATE", 2); }, 5s));
  QTest::qWait(3000);  // nothing more comes
  live.program.Form1().close();
  QCOMPARE(Joined(Names(Records(data_))),
           std::string("START DEVICE_CHOSEN STATE LINK_LOST LINK_BACK STATE STOP"));
}

void TestJournalLive::killedAndStartedAgain() {
  std::ofstream(config_, std::ios::binary) << "0\r\n1\r\n";
  auto sim = StartListening("COM1", {"--speed", "0"});
  QVERIFY(sim != nullptr);
  const std::vector<std::string> env =
      Environment({"XDG_CONFIG_HOME=" + work_.string(), "QT_QPA_PLATFORM=offscreen"});
  const std::string self = QCoreApplication::applicationFilePath().toStdString();
  {
    ChildProcess first({self, "--journal-child", work_.string(), data_.string()}, env,
                       OutputTo((work_ / "first.txt").string()));
    QVERIFY(RunUntil([this] { return Has(data_, "STATE"); }, 20s));
    QCOMPARE(first.Stop(SIGKILL), 128 + SIGKILL);
  }
  const std::int64_t lastBeforeKill = Records(data_).back().UtcMs;
  {
    ChildProcess second({self, "--journal-child", work_.string(), data_.string()}, env,
                        OutputTo((work_ / "second.txt").string()));
    QVERIFY(RunUntil([this] { return Has(data_, "STATE", 2); }, 20s));
    QTest::qWait(2000);  // a few more replies: no transition comes
    QCOMPARE(second.Stop(SIGTERM), 0);
  }
  QCOMPARE(sim->Stop(SIGTERM), 0);
  const std::vector<EventRecord> records = Records(data_);
  QCOMPARE(Joined(Names(records)), std::string("START DEVICE_CHOSEN STATE UNCLEAN_STOP START "
                                               "DEVICE_CHOSEN STATE STOP"));
  QCOMPARE(records[3].UtcMs, lastBeforeKill);
  for (std::size_t i = 1; i < records.size(); ++i) {
    QCOMPARE(records[i].Seq, records[i - 1].Seq + 1);
  }
}

// The killed program: scans, chooses device 1 and runs until a signal ends it.
int RunChild(QApplication& app, const fs::path& work, const fs::path& data) {
  LiveProgram live(work / kConfigFileName, data);
  if (!ScanAndChoose(live.program.Form1())) {
    return 3;
  }
  return app::RunMessageLoop(app, live.program);
}

}  // namespace zornik::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  if (argc == 4 && std::strcmp(argv[1], "--journal-child") == 0) {
    return zornik::test::RunChild(app, argv[2], argv[3]);
  }
  zornik::test::TestJournalLive test;
  return QTest::qExec(&test, argc, argv);
}

#include "journal_live_test.moc"
