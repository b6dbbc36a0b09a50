// The overview of every unit in the wired program against zornik-sim: units.ini says to resume,
// so the program watches units 2 to 4 and polls unit 1 from its start, with no scan and no click.
// The rows follow each unit's outage; unit 3 taken off the line goes grey within its few silent
// requests while unit 2 keeps its refresh; unit 4, never there, is grey; a double click chooses.
#include <QTableWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/UnitsFile.h"
#include "tests/common/SimHarness.h"
#include "tests/ui/LiveProgram.h"
#include "ui/overview/OverviewWindow.h"

namespace zornik::test {

class TestOverviewLive : public QObject {
  Q_OBJECT

 private slots:
  void rowsFollowEveryUnit();
};

namespace {

// The row of `address`, or -1.
int RowOf(QTableWidget& table, int address) {
  for (int row = 0; row < table.rowCount(); ++row) {
    const QTableWidgetItem* item = table.item(row, ui::OverviewWindow::kAddress);
    if (item != nullptr && item->text() == QString::number(address)) {
      return row;
    }
  }
  return -1;
}

QString Cell(QTableWidget& table, int address, int column) {
  const int row = RowOf(table, address);
  const QTableWidgetItem* item = row < 0 ? nullptr : table.item(row, column);
  return item == nullptr ? QString() : item->text();
}

}  // namespace

void TestOverviewLive::rowsFollowEveryUnit() {
  const LiveFolder folder;
  const fs::path& data = folder.Data;
  fs::create_directories(data);
  QString error;
  QVERIFY(app::SaveWatchPlan(QString::fromStdString((data / app::kUnitsFileName).string()),
                             QStringLiteral("COM1"),
                             {{{2, "Стойка 2"}, {3, ""}, {4, "Пустая"}}, 1, true}, error));
  auto sim = StartListening("COM1", {"--unit", "1", "--unit", "2", "--unit", "3", "--scenario",
                                     "outage", "--speed", "10", "--unit-gone", "3:8"});
  QVERIFY(sim != nullptr);
  LiveProgram live(folder.Config, data);
  QCOMPARE(int{live.program.Engine().SlaveAddress()}, 1);
  live.program.Form1().N7->trigger();
  ui::OverviewWindow* window = live.program.OverviewView();
  QVERIFY(window != nullptr && QTest::qWaitForWindowExposed(window));
  QTableWidget& table = *window->Table;
  QCOMPARE(table.rowCount(), 3);
  QVERIFY(window->ResumeBox->isChecked());
  // The outage reaches units 2 and 3 (at ten times its pace: the mains go after 1 s).
  QTRY_VERIFY_WITH_TIMEOUT(
      Cell(table, 2, ui::OverviewWindow::kState) == QString::fromUtf8("от АКБ") &&
          Cell(table, 3, ui::OverviewWindow::kState) == QString::fromUtf8("от АКБ"),
      8000);
  QCOMPARE(Cell(table, 2, ui::OverviewWindow::kName), QString::fromUtf8("Стойка 2"));
  QCOMPARE(Cell(table, 2, ui::OverviewWindow::kMains), QString::fromUtf8("нет"));
  QCOMPARE(Cell(table, 4, ui::OverviewWindow::kState), QString::fromUtf8("нет связи"));
  // Unit 3 taken off the line 8 s after the simulator's start: grey within its silent requests
  // and the time its link is given, while unit 2 keeps answering.
  QTRY_VERIFY_WITH_TIMEOUT(
      Cell(table, 3, ui::OverviewWindow::kState) == QString::fromUtf8("нет связи"), 12'000);
  std::int64_t twoLast = 0;
  for (const UnitView& view : live.program.Core().UnitViews()) {
    if (view.Address == 2 && view.LastAnswerMs) {
      twoLast = *view.LastAnswerMs;
    }
  }
  QVERIFY2(app::SystemJournalClock::SteadyNow() - twoLast < 1500,
           qPrintable(QString::number(app::SystemJournalClock::SteadyNow() - twoLast)));
  if (const char* shot = std::getenv("ZORNIK_OVERVIEW_SHOT")) {  // a picture for people to see
    window->resize(900, 220);
    QTest::qWait(600);
    QVERIFY(window->grab().save(QString::fromLocal8Bit(shot)));
  }
  // A double click on unit 2's row chooses it as a click in the device list does.
  const int row = RowOf(table, 2);
  const QPoint at = table.visualItemRect(table.item(row, ui::OverviewWindow::kAddress)).center();
  QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(table.viewport(), Qt::LeftButton, {}, at);
  QTest::mouseRelease(table.viewport(), Qt::LeftButton, {}, at);
  QTRY_COMPARE(int{live.program.Engine().SlaveAddress()}, 2);
  QTRY_VERIFY(table.item(RowOf(table, 2), ui::OverviewWindow::kName)->font().bold());
  live.program.Form1().close();
  QVERIFY(!window->isVisible());
}

}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestOverviewLive)
#include "overview_live_test.moc"
