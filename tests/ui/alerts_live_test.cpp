// The alerts of the wired program (real port, receiver thread, journal) against zornik-sim's
// outage scenario: the tray icon goes from grey to green, amber when the mains fail, red when the
// battery runs low on battery, and green when the mains come back (the battery still counts as
// discharged, charging: no alarm on mains); the mains' notice comes 5 s after its journal record
// (its default delay) and its clearing at once; the command chosen for MAINS_LOST runs with the
// readings of that record in its environment; the shutdown of this PC (a script standing in),
// armed after 3 s on battery, runs once after its 2 s countdown, and a program started again on
// mains with the battery still discharged arms nothing. At speed 5 the mains fail 2 s after
// the simulator starts; the low-battery threshold is raised to 22.7 V so that the load is dropped
// about 6 s later, and the mains come back 24 s after that (see journal_live_test.cpp).
#include <QApplication>
#include <QFile>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidgetItem>

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/ServingClock.h"
#include "journal/EventCsv.h"
#include "journal/EventJournal.h"
#include "monitor/ReceiverThread.h"
#include "serial/SerialPort.h"
#include "tests/common/SimHarness.h"
#include "tests/ui/LiveProgram.h"
#include "tests/ui/UiFakes.h"
#include "ui/alerts/Alerts.h"

namespace zornik::test {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<EventRecord> Records(const fs::path& folder) {
  JournalRead read = ReadNewest(folder, 100000);
  return {read.Records.rbegin(), read.Records.rend()};
}

const EventRecord* Find(const std::vector<EventRecord>& records, const std::string& event) {
  for (const EventRecord& r : records) {
    if (r.Event == event) {
      return &r;
    }
  }
  return nullptr;
}

std::string Names(const fs::path& folder) {
  std::string all;
  for (const EventRecord& r : Records(folder)) {
    all += (all.empty() ? "" : " ") + r.Event;
  }
  return all;
}

class TestAlertsLive : public QObject {
  Q_OBJECT

 private slots:
  void outageThroughTrayNoticeAndCommand();
};

void TestAlertsLive::outageThroughTrayNoticeAndCommand() {
  QTemporaryDir dir;
  const fs::path work = dir.path().toStdString();
  const fs::path data = work / "data";
  QCOMPARE(::setenv("XDG_CONFIG_HOME", work.c_str(), 1), 0);  // the private port folder
  std::ofstream(work / kConfigFileName, std::ios::binary) << "0\r\n1\r\n";  // COM1, 9600 baud
  const auto writeScript = [](const QString& path, const QByteArray& body) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  };
  // The command chosen for MAINS_LOST: a script that writes its environment.
  const QString script = dir.filePath(QStringLiteral("note.sh"));
  const QString out = dir.filePath(QStringLiteral("env.txt"));
  writeScript(script, "env | grep '^UPS_' | sort > '" + out.toUtf8() + "'\n");
  // The shutdown: a script that counts its runs.
  const QString off = dir.filePath(QStringLiteral("off.sh"));
  const QString offRuns = dir.filePath(QStringLiteral("off.txt"));
  writeScript(off, "echo \"$UPS_EVENT\" >> '" + offRuns.toUtf8() + "'\n");
  AlertSettings settings;
  settings.Commands.push_back(CommandSetting{"MAINS_LOST", script.toStdString(), {}, 0, 30'000});
  settings.Shutdown.Enabled = true;
  settings.Shutdown.OnBatteryMs = 3000;
  settings.Shutdown.CountdownMs = 2000;
  settings.Shutdown.Program = off.toStdString();

  auto sim = StartListening("COM1", {"--scenario", "outage", "--speed", "5"});
  QVERIFY(sim != nullptr);
  RecordingDialogs dialogs;
  SerialPort port;
  app::ServingClock clock;
  app::Program program(
      port, dialogs, clock,
      [&port](ReceiverEvents& events) { return std::make_unique<ReceiverThread>(port, events); },
      work / kConfigFileName, data, {.Tray = true});
  ui::TForm1& form = program.Form1();
  form.show();
  ui::AlertKeeper* alerts = program.Alerts();
  QVERIFY(alerts != nullptr && alerts->Tray() != nullptr);
  QString error;
  QVERIFY2(alerts->Apply(settings, error), qPrintable(error));
  std::vector<TrayState> shown{alerts->Rules().State()};
  std::vector<QRgb> colours{alerts->Tray()->icon().pixmap(32, 32).toImage().pixel(16, 16)};
  connect(alerts, &ui::AlertKeeper::StateShown, [&](TrayState state) {
    shown.push_back(state);
    colours.push_back(alerts->Tray()->icon().pixmap(32, 32).toImage().pixel(16, 16));
  });
  QSignalSpy noticed(alerts, &ui::AlertKeeper::Noticed);
  std::vector<std::int64_t> noticedAt;
  connect(alerts, &ui::AlertKeeper::Noticed,
          [&] { noticedAt.push_back(QDateTime::currentMSecsSinceEpoch()); });

  // The line opened as the first scan does, and device 1 chosen.
  QVERIFY(OpenAndChooseWithoutScan(program, port));
  QVERIFY(RunUntil([&] { return Find(Records(data), "STATE") != nullptr; }, 2000ms));
  for (int click = 0; click < 2; ++click) {  // 22.5 V to 22.7 V
    form.UpDown2Click(true);
  }
  QVERIFY2(RunUntil([&] { return Find(Records(data), "MAINS_BACK") != nullptr; }, 60s),
           Names(data).c_str());
  QVERIFY2(RunUntil(
               [&] {
                 const std::vector<EventRecord> r = Records(data);
                 return Find(r, "OFF_BATTERY") != nullptr && Find(r, "LOAD_CONNECTED") != nullptr;
               },
               5s),
           Names(data).c_str());
  // The battery counts as discharged until it has charged again, but on mains that is no alarm.
  QCOMPARE(alerts->Rules().StateWords(), std::string("сеть и связь в норме"));
  QVERIFY(RunUntil([&] { return program.Core().Processes().Running() == 0; }, 5s));
  form.close();
  const std::size_t firstRun = Records(data).size();

  // Started again on mains, the battery still discharged: the shutdown arms nothing.
  {
    SerialPort again;
    app::Program restarted(again, dialogs, clock,
                           [&again](ReceiverEvents& events) {
                             return std::make_unique<ReceiverThread>(again, events);
                           },
                           work / kConfigFileName, data, {.Tray = false});
    restarted.Form1().show();
    QVERIFY(restarted.Alerts()->Apply(settings, error));
    QVERIFY(OpenAndChooseWithoutScan(restarted, again));
    QVERIFY(RunUntil([&] { return restarted.Alerts()->Rules().Readings().has_value(); }, 5s));
    QCOMPARE(restarted.Alerts()->Rules().Readings()->StatusBits & kBitDischarged, kBitDischarged);
    QTest::qWait(5000);  // longer than the time on battery and the countdown
    restarted.Form1().close();
  }
  QCOMPARE(sim->Stop(SIGTERM), 0);
  std::string second;
  const std::vector<EventRecord> all = Records(data);
  for (std::size_t i = firstRun; i < all.size(); ++i) {
    second += all[i].Event + " ";
  }
  QVERIFY2(second.find("SHUTDOWN") == std::string::npos, second.c_str());

  // The icon: grey, green, amber when the mains fail, red when the battery is low (before the load
  // is dropped), red still after the mains are back, grey at the program's STOP; its colour the
  // state's each time.
  std::string states;
  for (TrayState state : shown) {
    states += std::to_string(static_cast<int>(state));
  }
  // No link, good, on battery, alarm; no link again at STOP, when the window closed.
  QVERIFY2(states == "012310", states.c_str());
  for (std::size_t i = 0; i < shown.size(); ++i) {
    QCOMPARE(QColor(colours[i]), ui::StateColor(shown[i]));
  }

  // The notices: mains lost 5 s after its record, within a second; its clearing at once.
  const std::vector<EventRecord> records = Records(data);
  const EventRecord* lost = Find(records, "MAINS_LOST");
  const EventRecord* back = Find(records, "MAINS_BACK");
  QVERIFY(lost != nullptr && back != nullptr);
  int lostNotice = -1;
  int backNotice = -1;
  for (int i = 0; i < noticed.size(); ++i) {
    if (noticed[i][0].toString() == QString::fromUtf8("Пропало сетевое питание")) {
      lostNotice = i;
    } else if (noticed[i][0].toString() == QString::fromUtf8("Сетевое питание восстановлено")) {
      backNotice = i;
    }
  }
  QVERIFY(lostNotice >= 0 && backNotice > lostNotice);
  const std::int64_t lostAfter = noticedAt[static_cast<std::size_t>(lostNotice)] - lost->UtcMs;
  const std::int64_t backAfter = noticedAt[static_cast<std::size_t>(backNotice)] - back->UtcMs;
  QVERIFY2(lostAfter >= 5000 - 20 && lostAfter < 6000, QByteArray::number(lostAfter).constData());
  QVERIFY2(backAfter >= -20 && backAfter < 1000, QByteArray::number(backAfter).constData());

  // The command: started for MAINS_LOST with that record's readings, and exited.
  const EventRecord* started = Find(records, "COMMAND_STARTED");
  QVERIFY(started != nullptr && Find(records, "COMMAND_EXITED") != nullptr);
  QFile env(out);
  QVERIFY(env.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(env.readAll());
  QVERIFY2(text.contains(QStringLiteral("UPS_EVENT=MAINS_LOST\n")), qPrintable(text));
  QVERIFY(text.contains(QStringLiteral("UPS_PORT=COM1\nUPS_STATUS_BITS=0x%1\n")
                            .arg(lost->Readings->StatusBits, 2, 16, QLatin1Char('0'))));
  QVERIFY(text.contains(QStringLiteral("UPS_TIME_UTC=") +
                        QString::fromStdString(FormatUtc(lost->UtcMs)) + QLatin1Char('\n')));
  // The shutdown: armed 3 s after the first reply on battery, its program 2 s later, once.
  const EventRecord* armed = Find(records, "SHUTDOWN_ARMED");
  const EventRecord* going = Find(records, "SHUTDOWN_STARTED");
  QVERIFY2(armed != nullptr && going != nullptr, Names(data).c_str());
  QVERIFY2(armed->Detail.starts_with("работа от АКБ 3 с"), armed->Detail.c_str());
  const std::int64_t countdown = going->UtcMs - armed->UtcMs;
  QVERIFY2(countdown >= 2000 - 20 && countdown < 2600, QByteArray::number(countdown).constData());
  QCOMPARE(ReadAll(offRuns), QByteArray("SHUTDOWN\n"));
  QVERIFY(Find(records, "SHUTDOWN_CANCELLED") == nullptr);
  qInfo("shutdown: on battery %s, armed %lld ms after the mains' record, started %lld ms later",
        armed->Detail.c_str(), static_cast<long long>(armed->UtcMs - lost->UtcMs),
        static_cast<long long>(countdown));
  qInfo(
      "mains lost: notice %lld ms after its record (delay 5000 ms), command started %lld ms "
      "after it; mains back: notice %lld ms after its record",
      static_cast<long long>(lostAfter), static_cast<long long>(started->UtcMs - lost->UtcMs),
      static_cast<long long>(backAfter));
}

}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestAlertsLive)
#include "alerts_live_test.moc"
