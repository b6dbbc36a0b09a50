// The main window: its frame, pages, menu, timers, start state and the behaviour of its controls,
// with the real engine over a fake port and receiver. Where its controls lie: layout_test.cpp.
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPaintEvent>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <thread>

#include "app/ServingClock.h"
#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

class TestForm1 : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Form1Rig> rig_;
  ui::TForm1& form() { return rig_->form; }

  // A click where the operator clicks a radio item: on its round indicator.
  static void ClickItem(QRadioButton* item) {
    QStyleOptionButton option;
    option.initFrom(item);
    const QRect indicator =
        item->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &option, item);
    QTest::mouseClick(item, Qt::LeftButton, {}, indicator.center());
  }

  static int RedPixels(const QImage& image) {
    int red = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        red += image.pixel(x, y) == display::clRed ? 1 : 0;
      }
    }
    return red;
  }

 private slots:
  void init() { rig_ = std::make_unique<Form1Rig>(); }
  void cleanup() { rig_.reset(); }

  void windowFrame();
  void notebookPages();
  void timers();
  void menu();
  void startState();
  void radioGroupsRaiseTheirHandlerOnlyForTheOperator();
  void upDownArrowsReportEachClickAndRepeat();
  void treeClickReadsTheSelectionAfterTheClick();
  void handlerErrorIsShownAndTheProgramGoesOn();
  void hiddenButtonsStepTheTemperatureAndRefresh();
  void firstRefreshComesFromTimer2WithoutWrites();
  void receiverHandOffKeepsOrder();
  void entriesHandedOverDuringAPauseArePaintedAtOnce();
  void scanButtonAndClosingOrder();
  void closingBeforeThePortWasOpened();
};

void TestForm1::windowFrame() {
  QCOMPARE(form().windowTitle(), QString::fromUtf8("ЗОРНИК        ver 1.3"));
  QCOMPARE(form().objectName(), QStringLiteral("Form1"));
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  QCOMPARE(form().centralWidget()->size(), QSize(569, 416));
  QCOMPARE(form().centralWidget()->pos().y(), form().menuBar()->height());
  // Fixed size: the window cannot be resized, and has no maximise box.
  QCOMPARE(form().minimumSize(), form().maximumSize());
  QCOMPARE(form().size(), QSize(569, 416 + form().menuBar()->height()));
  const Qt::WindowFlags flags = form().windowFlags();
  QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
  QVERIFY(flags & Qt::WindowMinimizeButtonHint);
  QVERIFY(flags & Qt::WindowSystemMenuHint);
  QCOMPARE(form().pos(), QPoint(310, 157));
  // The hidden test buttons stay hidden when the window shows.
  QVERIFY(!form().Button2->isVisible());
  QVERIFY(!form().Button3->isVisible());
  QVERIFY(form().Button1->isVisible());
}

void TestForm1::notebookPages() {
  QTabWidget* notebook = form().TabbedNotebook1;
  QCOMPARE(notebook->count(), 2);
  QCOMPARE(notebook->currentIndex(), 0);
  QCOMPARE(notebook->widget(0), form().Page1);
  QCOMPARE(notebook->widget(1), form().Page2);
  QCOMPARE(notebook->tabPosition(), QTabWidget::North);
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  for (QWidget* page : {form().Page1, form().Page2}) {
    notebook->setCurrentWidget(page);
    QCOMPARE(page->mapTo(notebook, QPoint(0, 0)), QPoint(4, 24));
    QCOMPARE(page->size(), QSize(385 - 8, 417 - 28));
  }
}

void TestForm1::timers() {
  QCOMPARE(form().Timer1->interval(), 500);
  QVERIFY(!form().Timer1->isActive());
  QCOMPARE(form().Timer1->timerType(), Qt::PreciseTimer);
  QCOMPARE(form().Timer2->interval(), 1000);
  QVERIFY(form().Timer2->isActive());
  QCOMPARE(form().Timer2->timerType(), Qt::PreciseTimer);
  // Enabling the poll timer while it runs keeps its period.
  form().Timer1Control().Enable();
  const int remaining = form().Timer1->remainingTime();
  QTest::qWait(50);
  form().Timer1Control().Enable();
  QVERIFY(form().Timer1->remainingTime() < remaining);
  form().Timer1Control().Disable();
  QVERIFY(!form().Timer1->isActive());
}

void TestForm1::menu() {
  QMenuBar* bar = form().menuBar();
  QCOMPARE(bar->objectName(), QStringLiteral("MainMenu1"));
  QCOMPARE(bar->actions().size(), 2);  // "Соединение", then the journal's menu beside it
  QCOMPARE(bar->actions().first()->text(), QString::fromUtf8("Соединение"));
  QCOMPARE(bar->actions().first()->menu(), form().Connection1);
  QCOMPARE(bar->actions()[1]->text(), QString::fromUtf8("Журнал"));
  QCOMPARE(bar->actions()[1]->menu(), form().Journal1);
  const QList<QAction*> items = form().Connection1->actions();
  QCOMPARE(items.size(), 3);  // the two of the window, then the overview of every unit
  QCOMPARE(items[2], form().N7);
  QCOMPARE(items[2]->text(), QString::fromUtf8("Все устройства..."));
  QCOMPARE(items[0], form().N2);
  QCOMPARE(items[0]->objectName(), QStringLiteral("N2"));
  QCOMPARE(items[0]->text(), QString::fromUtf8("Настройки..."));
  QCOMPARE(items[1], form().N3);
  QCOMPARE(items[1]->objectName(), QStringLiteral("N3"));
  QCOMPARE(items[1]->text(), QString::fromUtf8("Обновить список"));

  QWidget settings;
  connect(&form(), &ui::TForm1::SettingsRequested, &settings, &QWidget::show);
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));

  // "Обновить список" in the menu does nothing: no scan, no window.
  form().N3->trigger();
  QVERIFY(rig_->log.empty());
  QVERIFY(!settings.isVisible());

  // "Настройки..." shows the settings window, not modal; a second time it stays the one window.
  form().N2->trigger();
  QVERIFY(settings.isVisible());
  QVERIFY(!settings.isModal());
  QCOMPARE(QApplication::activeModalWidget(), nullptr);
  form().N2->trigger();
  QVERIFY(settings.isVisible());
  QVERIFY(form().isEnabled());
  QVERIFY(form().Timer2->isActive());
}

void TestForm1::startState() {
  struct Text {
    QLineEdit* edit;
    const char* text;
  };
  const Text texts[] = {{form().Edit1, "0,0 В"}, {form().Edit2, "0,0 В"}, {form().Edit3, "0,0 А"},
                        {form().Edit4, "0,0 C"}, {form().Edit5, "0 %"},   {form().Edit6, "4 А/ч"},
                        {form().Edit7, "20,0 В"}};
  for (const Text& t : texts) {
    QCOMPARE(t.edit->text(), QString::fromUtf8(t.text));
  }
  QCOMPARE(form().Label22->text(), QStringLiteral("Label22"));
  QVERIFY(!form().Edit1->isReadOnly());
  QVERIFY(form().Edit6->isReadOnly());
  QVERIFY(form().Edit7->isReadOnly());
  for (ui::RadioGroup* group : {form().RadioGroup1, form().RadioGroup2, form().RadioGroup3}) {
    QCOMPARE(group->ItemIndex(), -1);
  }
  QCOMPARE(rig_->device.Copy().CapacityAh, 4);
  QCOMPARE(form().TreeView1->topLevelItemCount(), 1);
  QVERIFY(form().TreeView1->Root()->flags() & Qt::ItemIsEditable);
  QCOMPARE(form().TreeView1->indentation(), 19);

  // Seven dark lamps: maroon inside a black rim, transparent between them, nothing lit.
  const QImage& lamps = form().Image1->Picture();
  QCOMPARE(lamps.size(), QSize(25, 113));
  for (int i = 0; i < display::kLampCount; ++i) {
    const int middle = 2 + 16 * i + 6;
    QCOMPARE(lamps.pixel(11, middle), display::clMaroon);
    QCOMPARE(lamps.pixel(5, middle), display::clBlack);
    QCOMPARE(lamps.pixel(16, middle), display::clBlack);
    QCOMPARE(qAlpha(lamps.pixel(11, 16 * i)), 0);
  }
  QCOMPARE(qAlpha(lamps.pixel(0, 0)), 0);
  QCOMPARE(RedPixels(lamps), 0);
}

void TestForm1::radioGroupsRaiseTheirHandlerOnlyForTheOperator() {
  form().show();
  form().TabbedNotebook1->setCurrentWidget(form().Page2);
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  ui::RadioGroup* group = form().RadioGroup2;
  QSignalSpy clicks(group, &ui::RadioGroup::Click);

  // Selections set by program code (the display refresh) raise nothing.
  form().SelectOption(display::DisplayOption::Backlight, 0);
  form().SelectOption(display::DisplayOption::Backlight, 1);
  group->SetItemIndex(5);  // beyond the last item: the last item
  QCOMPARE(group->ItemIndex(), 1);
  QVERIFY(group->Item(1)->isChecked());
  QCOMPARE(clicks.count(), 0);
  QVERIFY(rig_->pauses.empty());

  // The operator picks the other item: one handler call, which sees the new index.
  ClickItem(group->Item(0));
  QCOMPARE(clicks.count(), 1);
  QCOMPARE(group->ItemIndex(), 0);
  QCOMPARE(rig_->pauses, Log{"pause 200"});  // the option write ran
  // Picking the selected item again raises nothing.
  ClickItem(group->Item(0));
  QCOMPARE(clicks.count(), 1);
  ClickItem(group->Item(1));
  QCOMPARE(clicks.count(), 2);
  QCOMPARE(rig_->device.Copy().BacklightMode, 1);

  // No selection at all, set by code.
  group->SetItemIndex(-1);
  QCOMPARE(group->ItemIndex(), -1);
  QVERIFY(!group->Item(0)->isChecked() && !group->Item(1)->isChecked());
  QCOMPARE(clicks.count(), 2);
}

void TestForm1::upDownArrowsReportEachClickAndRepeat() {
  form().show();
  form().TabbedNotebook1->setCurrentWidget(form().Page2);
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  QSignalSpy clicks(form().UpDown1, &ui::UpDown::Click);
  QToolButton* up = form().UpDown1->UpArrow();
  QToolButton* down = form().UpDown1->DownArrow();
  QVERIFY(up->geometry().bottom() < down->geometry().top());

  QTest::mouseClick(up, Qt::LeftButton);
  QCOMPARE(clicks.count(), 1);
  QCOMPARE(clicks.at(0).at(0).toBool(), true);
  QCOMPARE(rig_->device.Copy().CapacityAh, 5);
  QTest::mouseClick(down, Qt::LeftButton);
  QCOMPARE(clicks.at(1).at(0).toBool(), false);
  QCOMPARE(rig_->device.Copy().CapacityAh, 4);
  QTest::mouseClick(down, Qt::LeftButton);  // at the lower limit: stays 4
  QCOMPARE(rig_->device.Copy().CapacityAh, 4);

  // Held down, the upper arrow repeats.
  clicks.clear();
  QTest::mousePress(up, Qt::LeftButton);
  QTRY_VERIFY_WITH_TIMEOUT(clicks.count() >= 3, 5000);
  QTest::mouseRelease(up, Qt::LeftButton);
  const qsizetype held = clicks.count();
  for (const auto& click : clicks) {
    QCOMPARE(click.at(0).toBool(), true);
  }
  QCOMPARE(int(rig_->device.Copy().CapacityAh), int(4 + held));

  // The threshold arrows go to their own handler.
  QTest::mouseClick(form().UpDown2->UpArrow(), Qt::LeftButton);
  QCOMPARE(rig_->device.Copy().LowBatteryThreshold, 0.1F);
}

void TestForm1::treeClickReadsTheSelectionAfterTheClick() {
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  ui::DeviceTree* tree = form().TreeView1;
  tree->AddEntry(QStringLiteral("17"));
  tree->AddEntry(QStringLiteral("200"));
  tree->expandAll();
  QSignalSpy clicks(tree, &ui::DeviceTree::Click);

  // A click on an entry selects it, and the handler reads the new selection.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->Root()->child(1)).center());
  QCOMPARE(clicks.count(), 1);
  QCOMPARE(rig_->engine.SlaveAddress(), 200);
  QVERIFY(form().Timer1->isActive());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->Root()->child(0)).center());
  QCOMPARE(rig_->engine.SlaveAddress(), 17);

  // A click on the root changes nothing.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->Root()).center());
  QCOMPARE(rig_->engine.SlaveAddress(), 17);

  // A click anywhere in the tree is handled, even where there is no entry.
  tree->clearSelection();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    QPoint(5, tree->viewport()->height() - 5));
  QCOMPARE(clicks.count(), 4);
  QCOMPARE(rig_->engine.SlaveAddress(), 17);
  QVERIFY(rig_->dialogs.errors.empty());
}

// An entry edited in place to a text that is not a number: the error box shows the conversion's
// message, nothing changes, and the window goes on working.
void TestForm1::handlerErrorIsShownAndTheProgramGoesOn() {
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  ui::DeviceTree* tree = form().TreeView1;
  QTreeWidgetItem* entry = tree->AddEntry(QStringLiteral("5"));
  tree->expandAll();
  QVERIFY(entry->flags() & Qt::ItemIsEditable);
  entry->setText(0, QStringLiteral("abc"));
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(entry).center());
  QCOMPARE(rig_->dialogs.errors, std::vector<std::string>{"'abc' is not a valid integer value"});
  QCOMPARE(rig_->engine.SlaveAddress(), 0);
  QVERIFY(!form().Timer1->isActive());

  entry->setText(0, QStringLiteral("300"));  // the low 8 bits: 44
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(entry).center());
  QCOMPARE(rig_->engine.SlaveAddress(), 44);
  QCOMPARE(rig_->dialogs.errors.size(), size_t{1});
}

void TestForm1::hiddenButtonsStepTheTemperatureAndRefresh() {
  rig_->device.Change([](DeviceState& s) { s.Temperature = 124.0F; });
  form().Button2->click();
  QCOMPARE(rig_->device.Copy().Temperature, 125.0F);
  QCOMPARE(form().RadioGroup1->ItemIndex(), 0);  // the refresh ran
  form().Button2->click();
  QCOMPARE(rig_->device.Copy().Temperature, 125.0F);

  rig_->device.Change([](DeviceState& s) { s.Temperature = -54.0F; });
  form().Button3->click();
  QCOMPARE(rig_->device.Copy().Temperature, -55.0F);
  form().Button3->click();
  QCOMPARE(rig_->device.Copy().Temperature, -55.0F);
}

// About a second after the window was created the first refresh selects item 0 in the three
// option lists, without running an option write.
void TestForm1::firstRefreshComesFromTimer2WithoutWrites() {
  QTRY_COMPARE_WITH_TIMEOUT(form().RadioGroup3->ItemIndex(), 0, 3000);
  QCOMPARE(form().RadioGroup1->ItemIndex(), 0);
  QCOMPARE(form().RadioGroup2->ItemIndex(), 0);
  QCOMPARE(form().Edit6->text(), QString::fromUtf8("4 А/ч"));
  QVERIFY(form().Edit7->text().endsWith(QString::fromUtf8("В")));
  QVERIFY(!form().Edit7->text().contains(QLatin1Char(' ')));
  QVERIFY(rig_->pauses.empty());
  QVERIFY(rig_->port.frames.empty());
  QCOMPARE(RedPixels(form().Image1->Picture()), 0);
}

void TestForm1::receiverHandOffKeepsOrder() {
  WindowHandOff& handOff = form().HandOff();
  std::thread receiver([&handOff] {
    for (int address = 1; address <= 20; ++address) {
      handOff.AddDeviceEntry(std::to_string(address));
    }
    handOff.SetLoadCaption("Нагрузка отключена");
  });
  receiver.join();
  QTRY_COMPARE_WITH_TIMEOUT(form().TreeView1->Root()->childCount(), 20, 5000);
  for (int i = 0; i < 20; ++i) {
    QCOMPARE(form().TreeView1->Root()->child(i)->text(0), QString::number(i + 1));
    QVERIFY(form().TreeView1->Root()->child(i)->flags() & Qt::ItemIsEditable);
  }
  QVERIFY(!form().TreeView1->Root()->isExpanded());  // added without opening the root
  QTRY_COMPARE(form().Label23->text(), QString::fromUtf8("Нагрузка отключена"));
  QCOMPARE(form().Label23->pos(), QPoint(60, 60));
  QCOMPARE(form().Label23->width(),
           form().Label23->fontMetrics().horizontalAdvance(form().Label23->text()));
  handOff.SetLoadCaption("");
  QTRY_COMPARE(form().Label23->text(), QString());
}

// During a rescan the receiver hands each answer over while the scan pauses between requests: the
// list is painted with the new entry within that pause, whether its root is open or closed (the
// view lays its rows out on a timer, which the pause holds until the scan's end).
void TestForm1::entriesHandedOverDuringAPauseArePaintedAtOnce() {
  // Counts the list's paints that cover the row showing the new entry: the entry's own row under
  // an open root, the root's row (its expand mark) under a closed one.
  struct PaintsWithEntries : QObject {
    ui::DeviceTree* tree = nullptr;
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint && tree->Root()->childCount() > 0) {
        QTreeWidgetItem* shown = tree->Root()->isExpanded() ? tree->Root()->child(0) : tree->Root();
        const QRect row = tree->visualItemRect(shown);
        count += static_cast<QPaintEvent*>(event)->region().contains(row) ? 1 : 0;
      }
      return false;
    }
  };
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  ui::DeviceTree* tree = form().TreeView1;
  app::ServingClock clock;
  for (const bool open : {false, true}) {
    tree->AddEntry(QStringLiteral("7"));
    tree->Root()->setExpanded(open);
    QCoreApplication::processEvents();
    tree->RemoveEntries();  // a rescan
    clock.Pause(100);
    PaintsWithEntries paints;
    paints.tree = tree;
    tree->viewport()->installEventFilter(&paints);
    form().HandOff().AddDeviceEntry("5");
    clock.Pause(300);
    tree->viewport()->removeEventFilter(&paints);
    QCOMPARE(tree->Root()->childCount(), 1);
    QVERIFY2(paints.count > 0, open ? "open root" : "closed root");
  }
}

void TestForm1::scanButtonAndClosingOrder() {
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  rig_->settings = {2, 1};
  QTest::mouseClick(form().Button1, Qt::LeftButton);
  QCOMPARE(Log(rig_->log.begin(), rig_->log.begin() + 2), (Log{"open 2 1", "receiver started"}));
  QCOMPARE(rig_->port.frames.size(), size_t{247});
  QCOMPARE(rig_->log.size(), size_t{2 + 247});  // the scan's sends, nothing else
  QCOMPARE(form().ProgressBar1->value(), 0);
  QVERIFY(rig_->flags.PortOpen.load());

  QSignalSpy closed(&form(), &ui::TForm1::Closed);
  QVERIFY(form().close());
  QCOMPARE(closed.count(), 1);
  QCOMPARE(Log(rig_->log.end() - 2, rig_->log.end()), (Log{"receiver stopped", "close"}));
  QCOMPARE(rig_->log.size(), size_t{2 + 247 + 2});
}

void TestForm1::closingBeforeThePortWasOpened() {
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  QVERIFY(form().close());
  QCOMPARE(rig_->log, Log{"close"});  // nothing to stop; closing no port does nothing
}

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestForm1)

#include "form1_test.moc"
