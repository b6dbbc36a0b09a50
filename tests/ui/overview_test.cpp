// The overview window: each unit's row as the operator reads it, rows changed in place twice a
// second (the same items, the selection and the scroll kept), the sort by address and by name
// kept across updates, a double click choosing the unit, the buttons that add and remove units,
// and the rules of a unit's name.
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/alerts/Alerts.h"
#include "ui/overview/OverviewWindow.h"

namespace zornik::test {

using ui::OverviewRow;
using ui::OverviewWindow;
using Addresses = std::vector<std::uint8_t>;

DeviceState Reply(std::uint8_t bits, float battery, float charge, float temperature,
                  float current) {
  DeviceState s;
  s.StatusBits = bits;
  s.BatteryVoltage = battery;
  s.ChargePercent = charge;
  s.Temperature = temperature;
  s.ChargeCurrent = current;
  return s;
}

OverviewRow Row(std::uint8_t address, const char* name, TrayState state = TrayState::kGood,
                std::optional<DeviceState> readings = std::nullopt,
                std::optional<std::int64_t> ageMs = std::nullopt, bool chosen = false) {
  OverviewRow row;
  row.Address = address;
  row.Name = QString::fromUtf8(name);
  row.State = state;
  row.Chosen = chosen;
  row.Readings = readings;
  row.AgeMs = ageMs;
  return row;
}

int RowOf(const OverviewWindow& window, std::uint8_t address) {
  for (int r = 0; r < window.Table->rowCount(); ++r) {
    if (window.Table->item(r, OverviewWindow::kAddress)->text() == QString::number(address)) {
      return r;
    }
  }
  return -1;
}

QTableWidgetItem* CellOf(const OverviewWindow& window, std::uint8_t address, int column) {
  const int row = RowOf(window, address);
  return row < 0 ? nullptr : window.Table->item(row, column);
}

// The addresses from the top row down, as the table shows them.
Addresses Shown(const OverviewWindow& window) {
  Addresses addresses;
  for (int r = 0; r < window.Table->rowCount(); ++r) {
    addresses.push_back(
        static_cast<std::uint8_t>(window.Table->item(r, OverviewWindow::kAddress)->text().toInt()));
  }
  return addresses;
}

Addresses SelectedOf(const OverviewWindow& window) {
  Addresses addresses;
  for (const QModelIndex& index : window.Table->selectionModel()->selectedRows()) {
    addresses.push_back(static_cast<std::uint8_t>(
        window.Table->item(index.row(), OverviewWindow::kAddress)->text().toInt()));
  }
  return addresses;
}

void ClickHeader(OverviewWindow& window, int column) {
  QHeaderView* header = window.Table->horizontalHeader();
  QTest::mouseClick(
      header->viewport(), Qt::LeftButton, {},
      QPoint(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
             header->height() / 2));
}

class TestOverview : public QObject {
  Q_OBJECT

 private slots:
  void rowsShowEachUnit();
  void updatesChangeCellsInPlace();
  void sortKeptAcrossUpdatesAndDoubleClickChooses();
  void buttonsAddAndRemoveUnits();
  void renameRules();
};

void TestOverview::rowsShowEachUnit() {
  struct Case {
    OverviewRow row;
    QStringList texts;  // the columns from "Имя" to "Ответ"
  };
  const std::uint8_t sensorOnMains = kBitMains | kBitSensor | kBitCharging;
  const Case cases[] = {
      {Row(5, "Стойка 1", TrayState::kGood, Reply(sensorOnMains, 27.456F, 57.4F, 23.46F, 1.2F), 400,
           true),
       {"● Стойка 1", "5", "норма", "есть", "нет", "27.46", "57", "23.5", "1.20", "0.4 с"}},
      // No name: the address; no sensor: no temperature, whatever the register holds.
      {Row(7, "", TrayState::kOnBattery, Reply(kBitOnBattery, 24.0F, 99.6F, 40.0F, -0.5F), 12'345),
       {"7", "7", "от АКБ", "нет", "да", "24.00", "100", "—", "-0.50", "12 с"}},
      {Row(9, "Шкаф", TrayState::kNoLink),
       {"Шкаф", "9", "нет связи", "—", "—", "—", "—", "—", "—", "—"}},
      {Row(11, "Ввод", TrayState::kAlarm,
           Reply(kBitMains | kBitSensor | kBitOverload, 20.0F, 0.0F, -5.04F, 0.0F), 185'000),
       {"Ввод", "11", "авария", "есть", "нет", "20.00", "0", "-5.0", "0.00", "3 мин"}},
      // Answered once, its last reply not taken: the age goes on, no readings.
      {Row(12, "", TrayState::kNoLink, std::nullopt, 7'250'000),
       {"12", "12", "нет связи", "—", "—", "—", "—", "—", "—", "2 ч"}},
      {Row(13, "", TrayState::kNoLink, std::nullopt, 59'999),
       {"13", "13", "нет связи", "—", "—", "—", "—", "—", "—", "59 с"}},
      {Row(14, "", TrayState::kNoLink, std::nullopt, 9'999),
       {"14", "14", "нет связи", "—", "—", "—", "—", "—", "—", "9.9 с"}},
  };
  std::vector<OverviewRow> rows;
  for (const Case& c : cases) {
    rows.push_back(c.row);
  }
  OverviewWindow window;
  window.SetRows(rows);
  QCOMPARE(window.Table->rowCount(), static_cast<int>(std::size(cases)));
  for (const Case& c : cases) {
    const int row = RowOf(window, c.row.Address);
    QVERIFY(row >= 0);
    for (int column = 0; column < OverviewWindow::kColumns; ++column) {
      const QTableWidgetItem* item = window.Table->item(row, column);
      QCOMPARE(item->text(), c.texts[column]);
      QCOMPARE(item->font().bold(), c.row.Chosen);
    }
    // The tray's colour in the state's square.
    const QImage square =
        window.Table->item(row, OverviewWindow::kState)->icon().pixmap(12, 12).toImage();
    QCOMPARE(square.pixelColor(6, 6), ui::StateColor(c.row.State));
  }
}

// 40 units in a low window, scrolled, one selected: the next update changes values, states, names
// and the chosen unit, drops address 40 and brings 45; the items stay, and so do the selection
// and the scroll.
void TestOverview::updatesChangeCellsInPlace() {
  OverviewWindow window;
  window.resize(800, 300);
  std::vector<OverviewRow> rows;
  for (std::uint8_t a = 1; a <= 40; ++a) {
    rows.push_back(Row(a, "", TrayState::kGood, Reply(kBitMains, 27.0F, 90.0F, 0.0F, 0.5F), 300));
  }
  window.SetRows(rows);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  window.Table->selectRow(RowOf(window, 20));
  QScrollBar* scroll = window.Table->verticalScrollBar();
  QVERIFY(scroll->maximum() > 10);
  scroll->setValue(10);
  QTableWidgetItem* name = CellOf(window, 20, OverviewWindow::kName);
  QTableWidgetItem* battery = CellOf(window, 20, OverviewWindow::kBattery);
  QTableWidgetItem* state = CellOf(window, 20, OverviewWindow::kState);

  rows.pop_back();
  rows.push_back(Row(45, "Новый", TrayState::kNoLink));
  OverviewRow& changed = rows[19];
  changed.Name = QString::fromUtf8("Стойка 20");
  changed.State = TrayState::kOnBattery;
  changed.Chosen = true;
  changed.Readings = Reply(kBitOnBattery, 25.5F, 80.0F, 0.0F, -1.0F);
  changed.AgeMs = 1'200;
  window.SetRows(rows);

  QCOMPARE(CellOf(window, 20, OverviewWindow::kName), name);
  QCOMPARE(CellOf(window, 20, OverviewWindow::kBattery), battery);
  QCOMPARE(CellOf(window, 20, OverviewWindow::kState), state);
  QCOMPARE(name->text(), QString::fromUtf8("● Стойка 20"));
  QCOMPARE(battery->text(), QStringLiteral("25.50"));
  QCOMPARE(state->text(), QString::fromUtf8("от АКБ"));
  QCOMPARE(SelectedOf(window), Addresses{20});
  QCOMPARE(scroll->value(), 10);
  QCOMPARE(RowOf(window, 40), -1);
  QCOMPARE(window.Table->rowCount(), 40);
  Addresses watched;
  for (std::uint8_t a = 1; a <= 39; ++a) {
    watched.push_back(a);
  }
  watched.push_back(45);
  QCOMPARE(window.Watched(), watched);
  QCOMPARE(Shown(window), watched);
}

void TestOverview::sortKeptAcrossUpdatesAndDoubleClickChooses() {
  OverviewWindow window;
  window.resize(900, 300);
  std::vector<OverviewRow> rows = {Row(10, "Стойка 10"), Row(9, "Ввод"), Row(2, "Стойка 2"),
                                   Row(100, "стойка 9")};
  window.SetRows(rows);
  window.show();
  QVERIFY(QTest::qWaitForWindowExposed(&window));
  QCOMPARE(Shown(window), (Addresses{2, 9, 10, 100}));  // by address, as numbers

  ClickHeader(window, OverviewWindow::kAddress);
  QCOMPARE(Shown(window), (Addresses{100, 10, 9, 2}));
  rows[0].State = TrayState::kAlarm;
  rows[1].AgeMs = 700;
  rows.push_back(Row(50, ""));
  window.SetRows(rows);
  QCOMPARE(Shown(window), (Addresses{100, 50, 10, 9, 2}));

  // By name: numbers inside names by value, letters regardless of case; an unnamed unit shows
  // its address.
  ClickHeader(window, OverviewWindow::kName);
  QCOMPARE(Shown(window), (Addresses{50, 9, 2, 100, 10}));
  rows.back().Name = QString::fromUtf8("Стойка 3");  // a name given elsewhere takes its place
  window.SetRows(rows);
  QCOMPARE(Shown(window), (Addresses{9, 2, 50, 100, 10}));

  QSignalSpy chosen(&window, &OverviewWindow::UnitChosen);
  const QRect cell = window.Table->visualItemRect(CellOf(window, 100, OverviewWindow::kAge));
  // As a mouse sends it: press, release, the double click, release (the view takes the double
  // click only on the item it was pressed on).
  QTest::mouseClick(window.Table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseDClick(window.Table->viewport(), Qt::LeftButton, {}, cell.center());
  QTest::mouseRelease(window.Table->viewport(), Qt::LeftButton, {}, cell.center());
  QCOMPARE(chosen.count(), 1);
  QCOMPARE(chosen.at(0).at(0).value<std::uint8_t>(), std::uint8_t{100});
}

void TestOverview::buttonsAddAndRemoveUnits() {
  OverviewWindow window;
  QSignalSpy watch(&window, &OverviewWindow::WatchChanged);
  QSignalSpy resume(&window, &OverviewWindow::ResumeChanged);
  auto lastList = [&watch] { return watch.last().at(0).value<Addresses>(); };
  window.SetRows({Row(3, ""), Row(5, "")});
  window.SetFound({3, 5});
  QVERIFY(!window.WatchFoundButton->isEnabled());
  QVERIFY(!window.RemoveButton->isEnabled());

  window.SetFound({200, 3, 8, 5});
  QVERIFY(window.WatchFoundButton->isEnabled());
  QTest::mouseClick(window.WatchFoundButton, Qt::LeftButton);
  QCOMPARE(watch.count(), 1);
  QCOMPARE(lastList(), (Addresses{3, 5, 8, 200}));
  QCOMPARE(window.Watched(), (Addresses{3, 5, 8, 200}));
  QCOMPARE(CellOf(window, 8, OverviewWindow::kState)->text(), QString::fromUtf8("нет связи"));
  QVERIFY(!window.WatchFoundButton->isEnabled());

  window.AddressBox->setValue(7);
  QTest::mouseClick(window.AddButton, Qt::LeftButton);
  QCOMPARE(lastList(), (Addresses{3, 5, 7, 8, 200}));
  QTest::mouseClick(window.AddButton, Qt::LeftButton);  // watched already
  QCOMPARE(watch.count(), 2);

  for (const std::uint8_t address : {5, 8}) {
    window.Table->selectionModel()->select(window.Table->model()->index(RowOf(window, address), 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
  }
  QVERIFY(!window.NameButton->isEnabled());  // a name for one unit at a time
  QTest::mouseClick(window.RemoveButton, Qt::LeftButton);
  QCOMPARE(lastList(), (Addresses{3, 7, 200}));
  QCOMPARE(window.Watched(), (Addresses{3, 7, 200}));
  QCOMPARE(window.Table->rowCount(), 3);
  QVERIFY(window.WatchFoundButton->isEnabled());  // 5 and 8 found, no longer watched

  window.SetResume(true);
  QVERIFY(window.ResumeBox->isChecked());
  QCOMPARE(resume.count(), 0);
  QTest::mouseClick(window.ResumeBox, Qt::LeftButton);
  QCOMPARE(resume.count(), 1);
  QCOMPARE(resume.at(0).at(0).toBool(), false);
}

void TestOverview::renameRules() {
  OverviewWindow window;
  window.SetRows({Row(4, "Стойка 1")});
  QSignalSpy named(&window, &OverviewWindow::NameChanged);
  struct Step {
    QString given;
    std::optional<QString> emitted;  // none: nothing emitted
    QString shown;
  };
  const QString u = QString::fromUtf8("ю");
  const Step steps[] = {
      {QString::fromUtf8("  Стойка 1 "), std::nullopt, QString::fromUtf8("Стойка 1")},
      {QString::fromUtf8(" Шкаф 2\t"), QString::fromUtf8("Шкаф 2"), QString::fromUtf8("Шкаф 2")},
      {QString::fromUtf8("Ш\tк\nаф\x01 3\u2028"), QString::fromUtf8("Шкаф 3"),
       QString::fromUtf8("Шкаф 3")},
      {u.repeated(45), u.repeated(40), u.repeated(40)},
      // Cut at 40, then trimmed again.
      {u.repeated(39) + QStringLiteral("  x"), u.repeated(39), u.repeated(39)},
      {QString(), QString(), QStringLiteral("4")},  // no name: the address
      {QStringLiteral(" \r\n "), std::nullopt, QStringLiteral("4")},
  };
  for (const Step& step : steps) {
    const qsizetype before = named.count();
    window.Rename(4, step.given);
    if (!step.emitted) {
      QCOMPARE(named.count(), before);
    } else {
      QCOMPARE(named.count(), before + 1);
      QCOMPARE(named.last().at(0).value<std::uint8_t>(), std::uint8_t{4});
      QCOMPARE(named.last().at(1).toString(), *step.emitted);
    }
    QCOMPARE(CellOf(window, 4, OverviewWindow::kName)->text(), step.shown);
  }
  const qsizetype before = named.count();
  window.Rename(99, QString::fromUtf8("Нет такого"));  // not watched
  QCOMPARE(named.count(), before);
}

}  // namespace zornik::test

QTEST_MAIN(zornik::test::TestOverview)
#include "overview_test.moc"
