// The history of the real program against zornik-sim's outage at speed 5 (the threshold raised so
// that the load is dropped about 6 s after the mains fail, as in the journal's live test): every
// register reply in the simulator's trace is a sample, in order, with its readings and within 1 s
// of its time, and the on-battery band begins and ends within 1 s of the journal's ON_BATTERY and
// OFF_BATTERY. The history window then opens on it from the menu; with ZORNIK_HISTORY_SHOT=DIR it
// saves DIR/history-outage-hour.png and DIR/history-outage-zoom.png.
#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "journal/EventJournal.h"
#include "journal/History.h"
#include "tests/common/SimHarness.h"
#include "tests/ui/LiveProgram.h"
#include "ui/history/HistoryWindow.h"

namespace zornik::test {

namespace {

std::optional<std::int64_t> EventTime(const fs::path& data, const std::string& event) {
  JournalRead read = ReadNewest(data, 100000);
  std::optional<std::int64_t> first;
  for (const EventRecord& r : read.Records) {  // newest first: the last seen is the first made
    if (r.Event == event) {
      first = r.UtcMs;
    }
  }
  return first;
}

}  // namespace

class TestHistoryLive : public QObject {
  Q_OBJECT

 private slots:
  void outageFollowsTheTrace();
};

void TestHistoryLive::outageFollowsTheTrace() {
  const LiveFolder folder;
  const fs::path& work = folder.Work;
  const fs::path& data = folder.Data;
  const fs::path& config = folder.Config;
  const fs::path trace = work / "trace.txt";
  const std::int64_t simStartedAfter = WallMs();
  auto sim = StartListening(
      "COM1", {"--scenario", "outage", "--speed", "5", "--trace-file", trace.string()});
  const std::int64_t simStartedBefore = WallMs();
  QVERIFY(sim != nullptr);
  LiveProgram live(config, data);
  QVERIFY(OpenAndChooseWithoutScan(live.program, live.port));
  QVERIFY(RunUntil([&] { return EventTime(data, "STATE").has_value(); }, 2000ms));
  for (int click = 0; click < 2; ++click) {  // 22.5 V to 22.7 V
    live.program.Form1().UpDown2Click(true);
  }
  QVERIFY(RunUntil([&] { return EventTime(data, "MAINS_BACK").has_value(); }, 60s));
  QVERIFY(RunUntil([&] { return EventTime(data, "OFF_BATTERY").has_value(); }, 20s));

  live.program.Form1().N5->trigger();
  ui::HistoryWindow* window = live.program.HistoryView();
  QVERIFY(window != nullptr && QTest::qWaitForWindowExposed(window));
  QTRY_VERIFY_WITH_TIMEOUT(window->Plot->Data() && !window->Plot->Data()->Samples.empty(), 10'000);
  if (const char* shots = std::getenv("ZORNIK_HISTORY_SHOT")) {  // pictures for people to look at
    const QString folder = QString::fromLocal8Bit(shots);
    window->resize(1000, 640);
    QTest::qWait(200);
    QVERIFY(window->SavePng(folder + QStringLiteral("/history-outage-hour.png")));
    const std::int64_t lost = *EventTime(data, "MAINS_LOST");
    window->Plot->SetRange(lost - 20'000, lost + 60'000);
    QTRY_VERIFY_WITH_TIMEOUT(window->Plot->Data()->FromMs <= lost - 20'000, 10'000);
    const QRect area = window->Plot->PlotArea();
    window->Plot->SetCursorX(area.left() + area.width() / 2);
    QVERIFY(window->SavePng(folder + QStringLiteral("/history-outage-zoom.png")));
  }
  live.program.Form1().close();
  QVERIFY(!window->isVisible());
  QCOMPARE(sim->Stop(SIGTERM), 0);

  // Every traced register reply a sample, in order, with its readings, within 1 s.
  const auto samples = ReadSamples(data / kHistoryFolderName, 0, WallMs() + 60'000).Records;
  std::vector<TraceFrame> registers;
  for (TraceFrame& t : TraceFrames(trace, "TX")) {
    if (t.bytes.size() == kRegisterReplyLength && t.bytes[1] == 0x03) {
      registers.push_back(std::move(t));
    }
  }
  QVERIFY2(samples.size() >= 20, qPrintable(QString::number(samples.size())));
  std::size_t next = 0;
  std::optional<std::size_t> firstMatched;
  for (const HistorySample& s : samples) {
    while (next < registers.size()) {
      const DeviceState d = Decoded(registers[next].bytes);
      if (d.BatteryVoltage == s.Values[kBatteryV] && d.SupplyVoltage == s.Values[kSupplyV] &&
          d.ChargeCurrent == s.Values[kCurrentA] && d.ChargePercent == s.Values[kChargePct] &&
          d.StatusBits == s.StatusBits) {
        break;
      }
      ++next;
    }
    QVERIFY2(next < registers.size(), "a sample no traced reply gave");
    if (!firstMatched) {
      firstMatched = next;
    }
    const double at = static_cast<double>(registers[next].ms);
    QVERIFY2(
        s.UtcMs >= simStartedAfter + static_cast<std::int64_t>(at) - 50 &&
            s.UtcMs <= simStartedBefore + static_cast<std::int64_t>(at) + 1000,
        qPrintable(QString::number(s.UtcMs - simStartedBefore - static_cast<std::int64_t>(at))));
    ++next;
  }
  // No traced reply between the first and the last sample left out.
  QCOMPARE(next - *firstMatched, samples.size());

  // The on-battery band against the journal.
  const auto bandStart = std::find_if(samples.begin(), samples.end(), [](const HistorySample& s) {
    return (s.StatusBits & kBitOnBattery) != 0;
  });
  QVERIFY(bandStart != samples.end());
  const auto bandEnd = std::find_if(bandStart, samples.end(), [](const HistorySample& s) {
    return (s.StatusBits & kBitOnBattery) == 0;
  });
  QVERIFY(bandEnd != samples.end());
  const auto onBattery = EventTime(data, "ON_BATTERY");
  const auto offBattery = EventTime(data, "OFF_BATTERY");
  QVERIFY(onBattery && offBattery);
  QVERIFY2(std::abs(bandStart->UtcMs - *onBattery) <= 1000,
           qPrintable(QString::number(bandStart->UtcMs - *onBattery)));
  QVERIFY2(std::abs(bandEnd->UtcMs - *offBattery) <= 1000,
           qPrintable(QString::number(bandEnd->UtcMs - *offBattery)));
}

}  // namespace zornik::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zornik::test::TestHistoryLive test;
  return QTest::qExec(&test, argc, argv);
}

#include "history_live_test.moc"
