// The history window on a data folder made here (two hours of one device a second, ten minutes
// on battery, five without link, a journal event; the day before as minutes): what the plot
// brings down, the shading's columns, the cursor's reading, zoom and pan, the presets reading the
// minutes, the event mark's text, CSV and PNG of the range shown, and "Журнал" → "История..."
// opening it from the running program. On folders of their own: two programs' devices, a history
// growing between refreshes, a read held up, histories shorter than the hour; and the time axis
// in Berlin's time across its changes of the clocks.
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>
#include <QWheelEvent>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <semaphore>
#include <string>

#include "app/Program.h"
#include "journal/EventJournal.h"
#include "journal/History.h"
#include "tests/ui/UiFakes.h"
#include "ui/Look.h"
#include "ui/history/HistoryWindow.h"

namespace zornik::test {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHour = 3'600'000;
// 2026-12-16T12:00:00Z: "now" for the window.
constexpr std::int64_t kNow = 20803LL * 86'400'000 + 12 * kHour;
constexpr std::int64_t kBatteryFrom = kNow - 50 * 60'000;  // on battery for ten minutes
constexpr std::int64_t kBatteryTo = kNow - 40 * 60'000;
constexpr std::int64_t kGapFrom = kNow - 30 * 60'000;  // no link for five minutes
constexpr std::int64_t kGapTo = kNow - 25 * 60'000;

float BatteryAt(std::int64_t t) {
  return t >= kBatteryFrom && t < kBatteryTo
             ? 25.0F - static_cast<float>(t - kBatteryFrom) / 600'000.0F  // falls by 1 V
             : 27.0F;
}

void MakeFolder(const fs::path& data) {
  HistoryWriter writer(data / kHistoryFolderName);
  std::int64_t steady = 0;
  bool afterGap = true;
  for (std::int64_t t = kNow - 26 * kHour; t < kNow; t += 1000, steady += 1000) {
    if (t >= kGapFrom && t < kGapTo) {
      afterGap = true;
      continue;
    }
    HistorySample s;
    s.UtcMs = t;
    s.Port = 1;
    s.Address = 1;
    const bool onBattery = t >= kBatteryFrom && t < kBatteryTo;
    s.StatusBits = onBattery ? 0x48 : 0x0D;
    s.Flags = static_cast<std::uint8_t>(kSampleTemperature | (afterGap ? kSampleAfterBreak : 0));
    s.Values = {BatteryAt(t), onBattery ? 0.0F : 27.6F, onBattery ? 0.0F : 1.2F, 80.0F, 24.5F};
    writer.Add(s, steady);
    afterGap = false;
  }
  writer.Close(steady);
  EventJournal journal(data);
  EventRecord e;
  e.UtcMs = kBatteryFrom;
  e.Port = "COM1";
  e.Address = 1;
  e.Event = "ON_BATTERY";
  e.Text = "Работа от АКБ";
  journal.Append(e, 0);
}

// Samples of one device a second in [from, to) into `data`/history.
void AddSamples(const fs::path& data, std::int64_t from, std::int64_t to, std::uint8_t port = 1,
                std::uint8_t address = 1) {
  HistoryWriter writer(data / kHistoryFolderName);
  for (std::int64_t t = from; t < to; t += 1000) {
    HistorySample s;
    s.UtcMs = t;
    s.Port = port;
    s.Address = address;
    s.StatusBits = 0x0D;
    s.Flags = kSampleTemperature;
    s.Values = {27.0F, 27.6F, 1.2F, 80.0F, 24.5F};
    writer.Add(s, t - from);
  }
  writer.Close(to - from);
}

void AddEvent(const fs::path& data, std::int64_t utcMs) {
  EventJournal journal(data);
  EventRecord e;
  e.UtcMs = utcMs;
  e.Port = "COM1";
  e.Address = 1;
  e.Event = "MAINS_LOST";
  e.Text = "Нет сети";
  journal.Append(e, 0);
}

}  // namespace

class TestHistoryWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY(dir_.isValid());
    data_ = fs::path(dir_.path().toStdString()) / "data";
    MakeFolder(data_);
  }
  void lastHourShadedAndRead();
  void zoomPanAndPresets();
  void csvAndPngOfTheRangeShown();
  void openedFromTheJournalMenu();
  void folderTakingNothingIsSaid();
  void damagedFileSetAsideIsSaidOnce();
  void timeAxisAcrossDaylightSaving();
  void deviceKeptWhenAnotherWritesLast();
  void refreshReadsOnlyWhatIsNew();
  void slowReadIsShown();
  void opensOnTheSpanTheDataCovers();

 private:
  QTemporaryDir dir_;
  fs::path data_;
};

void TestHistoryWindow::lastHourShadedAndRead() {
  ui::HistoryWindow window(data_, [] { return kNow; });
  QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
  window.ShowWindow();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10'000);  // may have come while it was shown
  ui::HistoryPlot& plot = *window.Plot;
  QCOMPARE(plot.ToMs() - plot.FromMs(), kHour);
  QVERIFY(!plot.Data()->Minutes);
  QCOMPARE(window.StatusLabel->text(), QString::fromUtf8("COM1, адрес 1"));
  plot.repaint();
  const HistoryColumns& c = plot.Columns();
  const auto at = [&](std::int64_t t) { return static_cast<std::size_t>(c.ColumnOf(t)); };
  // On battery: the bit in the band's columns and not just outside it.
  QVERIFY((c.Bits[at(kBatteryFrom + 5 * 60'000)] & 0x40) != 0);
  QVERIFY((c.Bits[at(kBatteryFrom - 60'000)] & 0x40) == 0);
  QVERIFY((c.Bits[at(kBatteryTo + 60'000)] & 0x40) == 0);
  // Without link: no data, and no line across the gap.
  QVERIFY(!c.Has[at(kGapFrom + 2 * 60'000)]);
  QVERIFY(c.Has[at(kGapTo + 60'000)]);
  const std::size_t afterGap = at(kGapTo);
  QVERIFY(c.Series[kBatteryV].Has[afterGap]);
  QVERIFY(!c.Series[kBatteryV].Joined[afterGap]);
  // The battery voltage follows the data: 25 V at the outage's start, 24.5 V halfway.
  const std::size_t half = at(kBatteryFrom + 5 * 60'000);
  QVERIFY(std::abs(c.Series[kBatteryV].Min[half] - 24.5F) < 0.02F);

  // The cursor reads every value at its moment.
  const int x = plot.PlotArea().left() + static_cast<int>(half);
  plot.SetCursorX(x);
  const QString text = plot.CursorText();
  QVERIFY2(text.contains(QString::fromUtf8("Напряжение АКБ: 24.5")), qPrintable(text));
  QVERIFY2(text.contains(QString::fromUtf8("Напряжение питания: 0.00 В")), qPrintable(text));
  QVERIFY2(text.contains(QString::fromUtf8("Заряд АКБ: 80 %")), qPrintable(text));
  QVERIFY2(text.contains(QString::fromUtf8("Температура: 24.5 °C")), qPrintable(text));
  QVERIFY2(text.contains(QString::fromUtf8("Работа от АКБ")), qPrintable(text));
  // The journal's event as a mark, its text on hover.
  const int mark = plot.PlotArea().left() + c.ColumnOf(kBatteryFrom);
  QVERIFY2(plot.EventTextAt(QPoint(mark, 5)).contains(QString::fromUtf8("Работа от АКБ")),
           qPrintable(plot.EventTextAt(QPoint(mark, 5))));
  QVERIFY(plot.EventTextAt(QPoint(mark + 40, 5)).isEmpty());
}

void TestHistoryWindow::zoomPanAndPresets() {
  ui::HistoryWindow window(data_, [] { return kNow; });
  QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
  window.ShowWindow();
  QVERIFY(loaded.wait(10'000));
  ui::HistoryPlot& plot = *window.Plot;
  const QRect area = plot.PlotArea();
  // The wheel zooms about the pointer: one notch in at the middle.
  const std::int64_t middle = (plot.FromMs() + plot.ToMs()) / 2;
  QWheelEvent wheel(QPointF(area.left() + area.width() / 2, 100), plot.mapToGlobal(QPointF(0, 0)),
                    QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(&plot, &wheel);
  QCOMPARE(plot.ToMs() - plot.FromMs(), kHour * 8 / 10);
  QVERIFY(std::abs((plot.FromMs() + plot.ToMs()) / 2 - middle) < 10'000);
  // A drag to the right shows earlier times.
  const std::int64_t from = plot.FromMs();
  QTest::mousePress(&plot, Qt::LeftButton, Qt::NoModifier, QPoint(300, 100));
  QTest::mouseMove(&plot, QPoint(400, 100));
  QTest::mouseRelease(&plot, Qt::LeftButton, Qt::NoModifier, QPoint(400, 100));
  QCOMPARE(plot.FromMs(), from - (kHour * 8 / 10) * 100 / area.width());
  // "24 ч": the last day, from the minutes.
  window.PresetButtons[1]->click();
  QCOMPARE(plot.ToMs(), kNow);
  QCOMPARE(plot.ToMs() - plot.FromMs(), 24 * kHour);
  QTRY_VERIFY_WITH_TIMEOUT(plot.Data() && plot.Data()->Minutes, 10'000);
  plot.repaint();
  const HistoryColumns& c = plot.Columns();
  QVERIFY((c.Bits[static_cast<std::size_t>(c.ColumnOf(kBatteryFrom + 5 * 60'000))] & 0x40) != 0);
  QVERIFY(!c.Has[static_cast<std::size_t>(c.ColumnOf(kGapFrom + 2 * 60'000))]);
  // "1 год" reads the year's minutes: the 26 hours made here.
  window.PresetButtons[4]->click();
  QTRY_VERIFY_WITH_TIMEOUT(plot.Data() && plot.Data()->FromMs <= kNow - 365 * 24 * kHour, 10'000);
  QCOMPARE(plot.Data()->MinuteRecords.size(), 26U * 60 - 5);
}

void TestHistoryWindow::csvAndPngOfTheRangeShown() {
  ui::HistoryWindow window(data_, [] { return kNow; });
  QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
  window.ShowWindow();
  QVERIFY(loaded.wait(10'000));
  const QString csv =
      QString::fromStdString((fs::path(dir_.path().toStdString()) / "h.csv").string());
  QVERIFY(window.ExportCsv(csv));
  std::ifstream in(csv.toStdString(), std::ios::binary);  // the CR LF as written
  std::string line;
  std::getline(in, line);
  QCOMPARE(QString::fromStdString(line),
           QStringLiteral("time_local,port,address,battery_v,supply_v,current_a,charge_pct,"
                          "temperature_c,status_bits,after_gap\r"));
  int rows = 0;
  std::string first;
  while (std::getline(in, line)) {
    if (rows++ == 0) {
      first = line;
    }
  }
  QCOMPARE(rows, 3600 - 5 * 60);  // the hour shown but the five minutes without link
  QVERIFY2(
      QString::fromStdString(first).endsWith(QStringLiteral(",COM1,1,27,27.6,1.2,80,24.5,13,0\r")),
      first.c_str());
  QVERIFY(!window.ExportCsv(QStringLiteral("/no/such/folder/h.csv")));
  // What the button does, on a thread of its own: the same file.
  const QString threaded = csv + QStringLiteral(".2.csv");
  QSignalSpy exported(&window, &ui::HistoryWindow::Exported);
  window.StartCsvExport(threaded);
  QVERIFY(!window.CsvButton->isEnabled());
  QVERIFY(exported.wait(10'000));
  QCOMPARE(exported.front().front().toBool(), true);
  QVERIFY(window.CsvButton->isEnabled());
  QFile a(csv);
  QFile b(threaded);
  QVERIFY(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  QCOMPARE(b.readAll(), a.readAll());

  const QString png =
      QString::fromStdString((fs::path(dir_.path().toStdString()) / "h.png").string());
  QVERIFY(window.SavePng(png));
  const QImage image(png);
  QCOMPARE(image.size(), window.Plot->size() * window.Plot->devicePixelRatio());
  // With ZORNIK_HISTORY_SHOT=DIR, the hour (the cursor in the outage) and the day as pictures.
  if (const QString shots = qEnvironmentVariable("ZORNIK_HISTORY_SHOT"); !shots.isEmpty()) {
    ui::HistoryPlot& plot = *window.Plot;
    plot.SetCursorX(plot.PlotArea().left() + plot.Columns().ColumnOf(kBatteryFrom + 5 * 60'000));
    QVERIFY(window.SavePng(shots + QStringLiteral("/history-hour.png")));
    plot.SetCursorX(std::nullopt);
    window.PresetButtons[1]->click();
    QTRY_VERIFY_WITH_TIMEOUT(plot.Data() && plot.Data()->Minutes, 10'000);
    QVERIFY(window.SavePng(shots + QStringLiteral("/history-day.png")));
  }
}

void TestHistoryWindow::openedFromTheJournalMenu() {
  const fs::path work = fs::path(dir_.path().toStdString()) / "program";
  fs::create_directories(work);
  RecordingDialogs dialogs;
  Log log;
  FakePort port(log);
  Log pauses;
  FakeClock clock(pauses);
  app::Program program(
      port, dialogs, clock, [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); },
      work / kConfigFileName, data_);
  ui::TForm1& form = program.Form1();
  form.show();
  QCOMPARE(form.Journal1->actions().size(), 4);
  QCOMPARE(form.N5->text(), QString::fromUtf8("История..."));
  QVERIFY(program.HistoryView() == nullptr);
  form.N5->trigger();
  ui::HistoryWindow* window = program.HistoryView();
  QVERIFY(window != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QTRY_VERIFY_WITH_TIMEOUT(window->Plot->Data() != nullptr, 10'000);
  form.close();
  QVERIFY(!window->isVisible());
}

// A file where the history's folder should be: the program goes on, and the main window's status
// line says it, while the journal beside it takes its records.
void TestHistoryWindow::folderTakingNothingIsSaid() {
  const fs::path work = fs::path(dir_.path().toStdString()) / "blocked";
  fs::create_directories(work / "data");
  std::ofstream(work / "data" / kHistoryFolderName) << "not a folder";
  ProgramRig rig(work / kConfigFileName, work / "data");
  app::Program& program = rig.program;
  ui::TForm1& form = program.Form1();
  form.show();
  DeviceState state;
  state.BatteryVoltage = 25.0F;
  program.Core().News().Tell(News::Chosen(1, 0, 9600));
  program.Core().News().Tell(News::Registers(state));
  QTRY_VERIFY_WITH_TIMEOUT(form.findChild<QStatusBar*>() != nullptr &&
                               form.findChild<QStatusBar*>()->currentMessage().contains(
                                   QString::fromUtf8("История показаний не записывается")),
                           10'000);
  QVERIFY(fs::exists(work / "data" / "events.csv"));
  form.close();
}

// A day file whose start is no history file's: set aside and said in the main window's status line
// in the program's own words, as a notice and not as a folder taking nothing; the readings go on
// into a new file.
void TestHistoryWindow::damagedFileSetAsideIsSaidOnce() {
  const fs::path work = fs::path(dir_.path().toStdString()) / "damaged";
  const fs::path history = work / "data" / kHistoryFolderName;
  fs::create_directories(history);
  const auto now = QDateTime::currentMSecsSinceEpoch();
  const std::string day = UtcDayName(now);
  std::ofstream(history / (day + ".sec")) << "not a history file";
  ProgramRig rig(work / kConfigFileName, work / "data");
  app::Program& program = rig.program;
  ui::TForm1& form = program.Form1();
  form.show();
  QSignalSpy problems(&program.Core(), &app::WatchCore::HistoryProblemChanged);
  DeviceState state;
  state.BatteryVoltage = 25.0F;
  program.Core().News().Tell(News::Chosen(1, 0, 9600));
  program.Core().News().Tell(News::Registers(state));
  const QString expected = QString::fromUtf8(
                               "Файл истории показаний %1.sec повреждён и отложен как "
                               "%1.sec.damaged; запись идёт в новый файл")
                               .arg(QString::fromStdString(day));
  QTRY_COMPARE_WITH_TIMEOUT(form.findChild<QStatusBar*>() != nullptr
                                ? form.findChild<QStatusBar*>()->currentMessage()
                                : QString(),
                            expected, 10'000);
  QCOMPARE(problems.count(), 0);
  QTRY_VERIFY_WITH_TIMEOUT(!ReadSamples(history, now - kMsPerDay, now + kMsPerDay).Records.empty(),
                           10'000);
  form.close();
}

// In Berlin's time (TZ), ranges over the nights the clocks go forward (2026-03-29) and back
// (2026-10-25): each mark at a whole local step, midnights labelled with their own date.
void TestHistoryWindow::timeAxisAcrossDaylightSaving() {
#ifdef Q_OS_WIN
  QSKIP("Windows takes the local time zone from the system, not from TZ");
#endif
  const QByteArray before = qgetenv("TZ");
  const bool had = qEnvironmentVariableIsSet("TZ");
  const auto restore = qScopeGuard([&] {
    if (had) {
      qputenv("TZ", before);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  });
  qputenv("TZ", "Europe/Berlin");
  tzset();
  const QTimeZone berlin("Europe/Berlin");
  const auto at = [&](const char* local) {
    const QString text = QString::fromLatin1(local);
    return QDateTime(QDate::fromString(text.left(10), Qt::ISODate),
                     QTime::fromString(text.right(5), QStringLiteral("HH:mm")), berlin)
        .toMSecsSinceEpoch();
  };
  struct Case {
    const char* from;
    const char* to;
    std::int64_t step;
    const char* marks;  // each mark's local time in Berlin and its label
  };
  const Case cases[] = {
      {"2026-03-27 12:00", "2026-04-01 12:00", 24 * kHour,
       "03-28 00:00 28.03|03-29 00:00 29.03|03-30 00:00 30.03|03-31 00:00 31.03|"
       "04-01 00:00 01.04"},
      {"2026-10-23 12:00", "2026-10-28 12:00", 24 * kHour,
       "10-24 00:00 24.10|10-25 00:00 25.10|10-26 00:00 26.10|10-27 00:00 27.10|"
       "10-28 00:00 28.10"},
      {"2026-03-28 20:00", "2026-03-30 02:00", 6 * kHour,
       "03-29 00:00 29.03|03-29 06:00 06:00|03-29 12:00 12:00|03-29 18:00 18:00|"
       "03-30 00:00 30.03"},
      {"2026-10-24 20:00", "2026-10-26 02:00", 6 * kHour,
       "10-25 00:00 25.10|10-25 06:00 06:00|10-25 12:00 12:00|10-25 18:00 18:00|"
       "10-26 00:00 26.10"},
      {"2026-03-29 00:30", "2026-03-29 05:30", kHour,
       "03-29 01:00 01:00|03-29 03:00 03:00|03-29 04:00 04:00|03-29 05:00 05:00"},
      {"2026-10-25 00:30", "2026-10-25 04:30", kHour,
       "10-25 01:00 01:00|10-25 02:00 02:00|10-25 02:00 02:00|10-25 03:00 03:00|"
       "10-25 04:00 04:00"},
  };
  for (const Case& c : cases) {
    QStringList marks;
    std::int64_t previous = 0;
    for (const ui::TimeTick& tick : ui::TimeAxisTicks(at(c.from), at(c.to), c.step)) {
      QVERIFY(tick.UtcMs > previous);
      previous = tick.UtcMs;
      marks << QDateTime::fromMSecsSinceEpoch(tick.UtcMs, berlin)
                       .toString(QStringLiteral("MM-dd HH:mm ")) +
                   tick.Label;
    }
    QCOMPARE(marks.join(QLatin1Char('|')), QString::fromLatin1(c.marks));
  }
}

// Two programs keep the history of their devices in one folder, each writing last in turn: the
// window keeps showing one device across its refreshes: the program's own when it tells it,
// else the one the window found first, until the user picks another in the device box.
void TestHistoryWindow::deviceKeptWhenAnotherWritesLast() {
  const fs::path data = fs::path(dir_.path().toStdString()) / "two";
  const HistoryDevice a{1, 1};
  const HistoryDevice b{2, 5};
  std::atomic<std::int64_t> now = kNow - 60'000;
  AddSamples(data, now - 10 * 60'000, now, a.Port, a.Address);
  AddSamples(data, now - 10 * 60'000 + 500, now + 500, b.Port, b.Address);  // b's newest
  const auto text = [](HistoryDevice d) {
    return QString::fromUtf8("COM%1, адрес %2").arg(d.Port).arg(d.Address);
  };
  // Each device written last in turn, a refresh after each: `window` shows `device` throughout.
  const auto keeps = [&](ui::HistoryWindow& window, HistoryDevice device) {
    QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
    for (const HistoryDevice writer : {a, b, a}) {
      AddSamples(data, now, now + 2000, writer.Port, writer.Address);
      now += 2000;
      window.Follow();
      if (!loaded.wait(10'000)) {
        return false;
      }
      for (const HistorySample& s : window.Plot->Data()->Samples) {
        if (HistoryDevice{s.Port, s.Address} != device) {
          return false;
        }
      }
      if (window.StatusLabel->text() != text(device) ||
          window.DeviceBox->currentText() != text(device)) {
        return false;
      }
    }
    return true;
  };
  {
    // Told nothing: the device of the newest sample when it first read.
    ui::HistoryWindow window(data, [&now] { return now.load(); });
    QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
    window.ShowWindow();
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(window.StatusLabel->text(), text(b));
    QCOMPARE(window.DeviceBox->count(), 2);
    QCOMPARE(window.DeviceBox->itemText(0), text(a));
    QCOMPARE(window.DeviceBox->itemText(1), text(b));
    QVERIFY(keeps(window, b));
    // Picked in the box.
    window.DeviceBox->setCurrentIndex(0);
    emit window.DeviceBox->activated(0);
    QVERIFY(loaded.wait(10'000));
    QCOMPARE(window.StatusLabel->text(), text(a));
    QVERIFY(keeps(window, a));
  }
  // The program's device, whoever wrote last, and its next choice.
  HistoryDevice programs = a;
  ui::HistoryWindow window(data, [&now] { return now.load(); });
  window.SetProgramDevice([&programs] { return std::optional(programs); });
  window.ShowWindow();
  QVERIFY(keeps(window, a));
  programs = b;
  QVERIFY(keeps(window, b));
  // What the running program tells: the address chosen in its list and the port it polls on.
  Form1Rig rig;
  QVERIFY(!ui::ChosenDevice(rig.engine));
  rig.settings.PortIndex = 1;
  const std::string five = "5";
  rig.engine.TreeView1Click(&five);
  QCOMPARE(ui::ChosenDevice(rig.engine), std::optional(b));
}

// A refresh after more samples and a record were written shows them, having read only those.
void TestHistoryWindow::refreshReadsOnlyWhatIsNew() {
  const fs::path data = fs::path(dir_.path().toStdString()) / "growing";
  AddSamples(data, kNow - 10 * 60'000, kNow);
  AddEvent(data, kNow - 5 * 60'000);
  std::atomic<std::int64_t> now = kNow;
  ui::HistoryWindow window(data, [&now] { return now.load(); });
  QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
  window.ShowWindow();
  QVERIFY(loaded.wait(10'000));
  QCOMPARE(window.Plot->Data()->Samples.size(), 600U);
  AddSamples(data, kNow, kNow + 60'000);
  AddEvent(data, kNow + 30'000);
  now = kNow + 60'000;
  window.Follow();
  QVERIFY(loaded.wait(10'000));
  const ui::HistoryData& read = *window.Plot->Data();
  QCOMPARE(read.Samples.size(), 660U);
  QCOMPARE(read.Samples.back().UtcMs, kNow + 59'000);
  QCOMPARE(read.Events.size(), 2U);
  QCOMPARE(read.Decoded, 60U);
  QCOMPARE(read.EventsRead, 1U);
}

// A read slower than the refreshes: the refresh that comes while it runs does not make it wasted,
// it is shown when done.
void TestHistoryWindow::slowReadIsShown() {
  std::counting_semaphore<100> entered(0);
  std::counting_semaphore<100> gate(0);
  std::atomic<bool> hold = true;
  std::atomic<std::int64_t> now = kNow;
  ui::HistoryWindow window(data_, [&now] { return now.load(); });
  window.SetBeforeRead([&] {
    if (hold) {
      entered.release();
      gate.acquire();
    }
  });
  const auto open = qScopeGuard([&] {
    hold = false;
    gate.release(10);
  });
  QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
  window.ShowWindow();
  entered.acquire();  // the read is under way
  now = kNow + 2000;
  window.Follow();
  gate.release();  // it ends
  QVERIFY(loaded.wait(10'000));
  QCOMPARE(window.StatusLabel->text(), QString::fromUtf8("COM1, адрес 1"));
  QCOMPARE(window.Plot->Data()->Samples.back().UtcMs, kNow - 1000);
}

// A history shorter than the hour opened on: the range is the span it covers (a tenth more,
// a minute at least), and grows with it; its lines are drawn thicker than a pixel, with a light
// edge against the zones' bands. With ZORNIK_HISTORY_SHOT=DIR, each opening as a picture.
void TestHistoryWindow::opensOnTheSpanTheDataCovers() {
  struct Case {
    const char* name;
    std::int64_t kept;  // ms of samples up to now
    std::int64_t span;  // the range opened on
  };
  const Case cases[] = {
      {"30s", 30'000, 60'000},
      {"20min", 20 * 60'000, 22 * 60'000},
      {"2h", 2 * kHour, kHour},
  };
  for (const Case& c : cases) {
    const fs::path data = fs::path(dir_.path().toStdString()) / ("fit-" + std::string(c.name));
    AddSamples(data, kNow - c.kept, kNow);
    std::atomic<std::int64_t> now = kNow;
    ui::HistoryWindow window(data, [&now] { return now.load(); });
    QSignalSpy loaded(&window, &ui::HistoryWindow::Loaded);
    window.ShowWindow();
    QVERIFY(loaded.wait(10'000));
    ui::HistoryPlot& plot = *window.Plot;
    QCOMPARE(plot.ToMs(), kNow);
    QCOMPARE(plot.ToMs() - plot.FromMs(), c.span);
    if (const QString shots = qEnvironmentVariable("ZORNIK_HISTORY_SHOT"); !shots.isEmpty()) {
      QVERIFY(window.SavePng(shots + QStringLiteral("/history-fit-%1.png").arg(c.name)));
    }
    // The battery voltage's line (27 V throughout) three quarters across: at least two dark
    // pixels high, the pixels next to it lighter than the band behind.
    const QImage image = plot.grab().toImage();
    const QRect area = plot.PlotArea();
    const int x = area.left() + area.width() * 3 / 4;
    std::vector<int> dark;
    for (int y = area.top(); y < area.top() + area.height() / 5; ++y) {
      if (qGray(image.pixel(x, y)) < 100) {
        dark.push_back(y);
      }
    }
    QVERIFY2(dark.size() >= 2 && dark.back() - dark.front() == static_cast<int>(dark.size()) - 1,
             c.name);
    const int edge = qGray(image.pixel(x, dark.back() + 1));
    const int band = qGray(image.pixel(x, dark.back() + 8));
    QVERIFY2(edge > band, qPrintable(QStringLiteral("%1: %2 %3").arg(c.name).arg(edge).arg(band)));
    if (c.kept == 30'000) {
      // Two minutes on: the range has grown with the data.
      AddSamples(data, kNow, kNow + 120'000);
      now = kNow + 120'000;
      window.Follow();
      QCOMPARE(plot.ToMs() - plot.FromMs(), 165'000);
    }
  }
}

}  // namespace zornik::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::test::TestHistoryWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "history_window_test.moc"
