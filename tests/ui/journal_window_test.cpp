// The journal window: opened on a journal of several files it shows every record newest first
// (the newest part at once, the rest when the reader is done), the columns as the operator reads
// them, the filters, a record made while it is open, the export of the rows shown; and the menu
// "Журнал" beside "Соединение" that opens it from the running program.
#include <QApplication>
#include <QComboBox>
#include <QMenuBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/Program.h"
#include "journal/EventCsv.h"
#include "journal/EventJournal.h"
#include "tests/ui/UiFakes.h"
#include "ui/Look.h"
#include "ui/journal/JournalWindow.h"

namespace zornik::test {

namespace fs = std::filesystem;

// 2026-12-16T01:02:03.456Z
constexpr std::int64_t kSample = 20803LL * 86'400'000 + 3'723'456;

EventRecord Made(const char* event, int address, std::int64_t utcMs) {
  EventRecord r;
  r.UtcMs = utcMs;
  r.OffsetMinutes = 180;
  r.Port = "COM1";
  r.Address = address;
  r.Event = event;
  r.Text = std::string("text of ") + event;
  r.Detail = "detail";
  if (address != 0) {
    r.Readings = EventReadings{24.75F, 24.0F, 1.2F, 60.0F, std::nullopt, 0x45};
  }
  return r;
}

class TestJournalWindow : public QObject {
  Q_OBJECT

 private slots:
  void showsEveryRecordNewestFirstAcrossFiles();
  void filtersAndNewRecords();
  void filterKeptAcrossReload();
  void exportWritesTheRowsShown();
  void openedFromTheMenuBesideConnection();
};

// 2,500 records in files of 32 KiB: the first 1,000 at once, all once the reader is done.
void TestJournalWindow::showsEveryRecordNewestFirstAcrossFiles() {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  JournalLimits limits;
  limits.RotateBytes = 32 * 1024;
  limits.KeepRotated = 100;
  EventJournal journal(folder, limits);
  for (int i = 0; i < 2500; ++i) {
    EventRecord r = Made(i % 2 == 0 ? "MAINS_LOST" : "MAINS_BACK", 1, kSample + i * 1000);
    QVERIFY(journal.Append(r, 0));
  }
  std::ofstream(folder / kEventsFileName, std::ios::binary | std::ios::app) << "edited by hand\r\n";
  QVERIFY(JournalFiles(folder).size() > 3);

  ui::JournalWindow window(folder);
  QSignalSpy whole(&window, &ui::JournalWindow::WholeJournalLoaded);
  window.ShowWindow();
  QVERIFY(window.Model().rowCount() >= 1000);
  QTRY_VERIFY_WITH_TIMEOUT(window.WholeJournalRead(), 10000);
  QCOMPARE(window.Model().rowCount(), 2500);
  QCOMPARE(window.Model().All().back().Seq, 2500U);
  QVERIFY(window.CountLabel->text().contains(QString::fromUtf8("пропущено: 1")));

  // The newest row, as the operator reads it: local time to the second, the device, the text,
  // the detail, the readings (no temperature without the sensor bit) and the status bits.
  auto cell = [&window](int row, int column) {
    return window.Model().data(window.Model().index(row, column), Qt::DisplayRole).toString();
  };
  QCOMPARE(cell(0, ui::JournalModel::kTime), QStringLiteral("2026-12-16 04:43:42"));
  QCOMPARE(cell(0, ui::JournalModel::kDevice), QStringLiteral("COM1:1"));
  QCOMPARE(cell(0, ui::JournalModel::kText), QStringLiteral("text of MAINS_BACK"));
  QCOMPARE(cell(0, ui::JournalModel::kDetail), QStringLiteral("detail"));
  QCOMPARE(cell(0, ui::JournalModel::kBattery), QStringLiteral("24.75"));
  QCOMPARE(cell(0, ui::JournalModel::kCurrent), QStringLiteral("1.20"));
  QCOMPARE(cell(0, ui::JournalModel::kCharge), QStringLiteral("60"));
  QCOMPARE(cell(0, ui::JournalModel::kTemperature), QString());
  QCOMPARE(cell(0, ui::JournalModel::kStatus), QStringLiteral("0x45"));
  QCOMPARE(cell(2499, ui::JournalModel::kTime), QStringLiteral("2026-12-16 04:02:03"));
  // Resizable, unlike the main window.
  QVERIFY(window.minimumSize() != window.maximumSize());
}

void TestJournalWindow::filtersAndNewRecords() {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  EventJournal journal(folder);
  const char* events[] = {"START",     "DEVICE_CHOSEN", "STATE",   "MAINS_LOST",     "ON_BATTERY",
                          "LINK_LOST", "LINK_BACK",     "SETTING", "CHARGE_STOPPED", "MAINS_BACK"};
  int i = 0;
  for (const char* event : events) {
    EventRecord r = Made(event, std::string(event) == "START" ? 0 : (i < 6 ? 1 : 2), kSample + i);
    ++i;
    QVERIFY(journal.Append(r, 0));
  }
  ui::JournalWindow window(folder);
  window.ShowWindow();
  QTRY_VERIFY(window.WholeJournalRead());
  struct Case {
    const char* item;
    int rows;
  };
  const Case cases[] = {
      {"Все события", 10},
      {"Аварии", 3},
      {"Связь", 2},
      {"Установки", 1},
      {"Устройство COM1, адрес 1", 5},
      {"Устройство COM1, адрес 2", 4},
  };
  for (const Case& c : cases) {
    const int index = window.FilterBox->findText(QString::fromUtf8(c.item));
    QVERIFY2(index >= 0, c.item);
    window.FilterBox->setCurrentIndex(index);
    emit window.FilterBox->activated(index);
    QCOMPARE(window.Model().rowCount(), c.rows);
  }
  // On "Аварии": a new alarm appears on top, a new setting does not; a new device joins the list.
  window.FilterBox->setCurrentIndex(1);
  emit window.FilterBox->activated(1);
  window.Add(Made("SETTING", 1, kSample + 100));
  window.Add(Made("OVERLOAD", 7, kSample + 101));
  QCOMPARE(window.Model().rowCount(), 4);
  QCOMPARE(window.Model()
               .data(window.Model().index(0, ui::JournalModel::kText), Qt::DisplayRole)
               .toString(),
           QStringLiteral("text of OVERLOAD"));
  QVERIFY(window.FilterBox->findText(QString::fromUtf8("Устройство COM1, адрес 7")) >= 0);
  QCOMPARE(window.FilterBox->currentText(), QString::fromUtf8("Аварии"));
}

// Each filter chosen, then the window shown again (the journal read anew): the box still names
// the filter the rows follow, both while only the newest part is read (its 1,000 records all of
// another device) and once the whole journal is.
void TestJournalWindow::filterKeptAcrossReload() {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  EventJournal journal(folder);
  const char* events[] = {"DEVICE_CHOSEN", "MAINS_LOST", "LINK_LOST", "SETTING",   "ON_BATTERY",
                          "DEVICE_CHOSEN", "LINK_BACK",  "STATE",     "MAINS_BACK"};
  int i = 0;
  for (const char* event : events) {
    EventRecord r = Made(event, i < 5 ? 1 : 2, kSample + i);
    ++i;
    QVERIFY(journal.Append(r, 0));
  }
  for (int k = 0; k < 1000; ++k) {
    EventRecord r = Made("STATE", 3, kSample + 100 + k);
    QVERIFY(journal.Append(r, 0));
  }
  ui::JournalWindow window(folder);
  window.ShowWindow();
  QTRY_VERIFY(window.WholeJournalRead());
  struct Case {
    const char* item;
    int firstRows;  // of the newest 1,000 records
    int rows;       // of the whole journal
  };
  const Case cases[] = {
      {"Аварии", 0, 3},
      {"Связь", 0, 2},
      {"Устройство COM1, адрес 1", 0, 5},
      {"Устройство COM1, адрес 2", 0, 4},
      {"Устройство COM1, адрес 3", 1000, 1000},
      {"Все события", 1000, 1009},
  };
  for (const Case& c : cases) {
    const int index = window.FilterBox->findText(QString::fromUtf8(c.item));
    QVERIFY2(index >= 0, c.item);
    window.FilterBox->setCurrentIndex(index);
    emit window.FilterBox->activated(index);
    window.ShowWindow();
    QVERIFY(!window.WholeJournalRead());
    QCOMPARE(window.FilterBox->currentText(), QString::fromUtf8(c.item));
    QCOMPARE(window.Model().rowCount(), c.firstRows);
    QTRY_VERIFY(window.WholeJournalRead());
    QCOMPARE(window.FilterBox->currentText(), QString::fromUtf8(c.item));
    QCOMPARE(window.Model().rowCount(), c.rows);
  }
}

void TestJournalWindow::exportWritesTheRowsShown() {
  QTemporaryDir dir;
  const fs::path folder = dir.path().toStdString();
  EventJournal journal(folder);
  for (const char* event : {"MAINS_LOST", "SETTING", "MAINS_BACK"}) {
    EventRecord r = Made(event, 1, kSample);
    QVERIFY(journal.Append(r, 0));
  }
  ui::JournalWindow window(folder);
  window.ShowWindow();
  QTRY_VERIFY(window.WholeJournalRead());
  window.FilterBox->setCurrentIndex(1);  // alarms
  emit window.FilterBox->activated(1);
  const QString file = dir.filePath(QStringLiteral("export.csv"));
  QVERIFY(window.ExportTo(file));
  std::ifstream in(file.toStdString(), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const JournalRead base = ReadNewest(folder, 10);
  QCOMPARE(text.str(), std::string(kEventsHeader) + "\r\n" + FormatEventLine(base.Records[0]) +
                           FormatEventLine(base.Records[2]));
  QVERIFY(!window.ExportTo(dir.filePath(QStringLiteral("no/such/folder/x.csv"))));
}

// "Журнал" stands right of "Соединение"; "События..." opens the window, which shows a record made
// while it is open (a setting refused: no port is open). The main window keeps its size.
void TestJournalWindow::openedFromTheMenuBesideConnection() {
  QTemporaryDir dir;
  const fs::path work = dir.path().toStdString();
  RecordingDialogs dialogs;
  Log log;
  FakePort port(log);
  Log pauses;
  FakeClock clock(pauses);
  app::Program program(
      port, dialogs, clock, [](ReceiverEvents&) { return std::make_unique<NoReceiver>(); },
      work / kConfigFileName, work / "zornik");
  ui::TForm1& form = program.Form1();
  form.show();
  const QSize before = form.size();
  const QList<QAction*> menus = form.menuBar()->actions();
  QCOMPARE(menus.size(), 2);
  QCOMPARE(menus[0]->text(), QString::fromUtf8("Соединение"));
  QCOMPARE(menus[1]->text(), QString::fromUtf8("Журнал"));
  QCOMPARE(form.Journal1->actions().size(), 4);  // "История...", "Оповещения...", "Сеть..."
  QCOMPARE(form.N4->text(), QString::fromUtf8("События..."));

  QVERIFY(program.JournalView() == nullptr);
  form.N4->trigger();
  ui::JournalWindow* window = program.JournalView();
  QVERIFY(window != nullptr);
  QVERIFY(QTest::qWaitForWindowExposed(window));
  QTRY_VERIFY(window->WholeJournalRead());
  QCOMPARE(window->Model().rowCount(), 1);  // START
  QVERIFY(window->ProblemLabel->isHidden());

  form.RadioGroup3Click();  // the buzzer, refused: no port is open
  QTRY_COMPARE(window->Model().rowCount(), 2);
  QCOMPARE(window->Model().All().back().Event, std::string("SETTING"));
  QCOMPARE(ReadNewest(work / "zornik", 10).Records.front().Event, std::string("SETTING"));
  QCOMPARE(form.size(), before);
  QVERIFY(form.findChild<QStatusBar*>() == nullptr);
  form.close();
  QVERIFY(!window->isVisible());
}

}  // namespace zornik::test

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::test::TestJournalWindow test;
  return QTest::qExec(&test, argc, argv);
}

#include "journal_window_test.moc"
