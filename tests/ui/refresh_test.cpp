// The display refresh of the main window changes only what changed: a pass whose pictures, texts
// and option lists come out as they are shown repaints nothing and sets no text again, and a
// pass after a change repaints the controls of that change. What it shows is always what the
// display routines draw on pictures of their own, pass after pass. The load-state caption is
// handed over only when it changes.
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QTest>

#include <functional>
#include <memory>

#include "tests/common/FrozenDevice.h"
#include "tests/display/TestView.h"
#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

// Counts the paint events of every control of a window, by the name of the control the layout
// gives it (a radio item counts for its group).
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget& window) {
    for (QWidget* w : window.findChildren<QWidget*>()) {
      w->installEventFilter(this);
    }
  }
  QSet<QString> painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      const auto* widget = static_cast<QWidget*>(watched);
      const bool item = qobject_cast<const QRadioButton*>(widget) != nullptr;
      painted.insert(item ? widget->parentWidget()->objectName() : widget->objectName());
    }
    return false;
  }
};

// What a pass may repaint: the pictures, readouts, captions and option lists the display writes.
QSet<QString> DisplayControls(const QSet<QString>& painted) {
  static const QSet<QString> controls{
      "Image1", "Image2",  "Image3",  "Image4",      "Image5",      "Image6",
      "Edit1",  "Edit2",   "Edit3",   "Edit4",       "Edit5",       "Edit6",
      "Edit7",  "Label22", "Label23", "RadioGroup1", "RadioGroup2", "RadioGroup3"};
  return painted & controls;
}

QSet<QString> Images(const QSet<QString>& painted) {
  return painted & QSet<QString>{"Image1", "Image2", "Image3", "Image4", "Image5", "Image6"};
}

// Carries out the repaints a pass asked for (they are posted, not timed).
void Settle() {
  for (int i = 0; i < 3; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

class TestRefresh : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Form1Rig> rig_;
  display::testing::TestView reference_;

  // One pass of the window, and the same pass of the display routines on pictures of their own.
  void Pass() {
    rig_->form.RefreshDisplay();
    display::RefreshDisplay(rig_->device, rig_->flags.Online, reference_,
                            display::NumberSeparators::System());
    Settle();
  }

  QStringList PictureDifferences() {
    const ui::ImageBox* boxes[] = {rig_->form.Image1, rig_->form.Image2, rig_->form.Image3,
                                   rig_->form.Image4, rig_->form.Image5, rig_->form.Image6};
    QStringList differences;
    for (int i = 0; i < 6; ++i) {
      if (boxes[i]->Picture() != reference_.images[static_cast<std::size_t>(i)]) {
        differences << boxes[i]->objectName();
      }
    }
    return differences;
  }

 private slots:
  void init() {
    rig_ = std::make_unique<Form1Rig>();
    reference_ = display::testing::TestView();
    display::DrawInitialLamps(reference_.images[0]);  // as FormCreate draws them
    rig_->form.Timer2->stop();                        // the passes come from the test alone
    rig_->form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&rig_->form));
    rig_->form.Button1->setFocus();  // no edit box blinks its cursor
    Settle();
  }
  void cleanup() { rig_.reset(); }

  void anUnchangedPassRepaintsAndSetsNothing();
  void aChangeRepaintsItsControls();
  void aPictureDrawnOnElsewhereIsDrawnAgain();
  void theSameCaptionIsNotHandedOverAgain();
};

void TestRefresh::anUnchangedPassRepaintsAndSetsNothing() {
  rig_->device.Replace(FrozenDevice());
  ui::TForm1& form = rig_->form;
  for (const bool online : {false, true}) {
    for (QWidget* page : {form.Page1, form.Page2}) {
      rig_->flags.Online = online;
      form.TabbedNotebook1->setCurrentWidget(page);
      PaintCounter first(form);
      Pass();
      QVERIFY(!first.painted.isEmpty());
      // The operator has selected the capacity text and put the cursor at the start of a readout.
      form.Edit6->selectAll();
      form.Edit1->setCursorPosition(0);
      Settle();
      PaintCounter again(form);
      Pass();
      QCOMPARE(again.painted, QSet<QString>{});
      QVERIFY(form.Edit6->hasSelectedText());
      QCOMPARE(form.Edit1->cursorPosition(), 0);
      QCOMPARE(PictureDifferences(), QStringList{});
    }
  }
}

// Each change repaints the pictures it changes and no other, and the readouts and option lists
// it changes; the pictures are always the display routines' own.
void TestRefresh::aChangeRepaintsItsControls() {
  struct Step {
    const char* name;
    bool online;
    std::function<void(DeviceState&)> change;
    QSet<QString> images;
    QSet<QString> others;  // repainted at least
    bool page2 = false;    // the step is watched on the second page (the first one is hidden)
  };
  const Step steps[] = {
      {"online with a device",
       true,
       [](DeviceState& s) { s = FrozenDevice(); },
       {"Image1", "Image2", "Image3", "Image4", "Image5", "Image6"},
       {"Edit1", "Edit2", "Edit3", "Edit4", "Edit5", "Label22"}},
      {"the battery voltage",
       true,
       [](DeviceState& s) { s.BatteryVoltage = 27.0F; },
       {"Image2"},
       {"Edit1"}},
      {"a status bit", true, [](DeviceState& s) { s.StatusBits |= 0x02; }, {"Image1"}, {}},
      {"the capacity", true, [](DeviceState& s) { s.CapacityAh = 10; }, {"Image4"}, {"Label22"}},
      {"the capacity, seen on the second page",
       true,
       [](DeviceState& s) { s.CapacityAh = 11; },
       {},
       {"Edit6"},
       true},
      {"the threshold",
       true,
       [](DeviceState& s) { s.LowBatteryThreshold = 23.0F; },
       {},
       {"Edit7"},
       true},
      {"the temperature",
       true,
       [](DeviceState& s) { s.Temperature = 70.0F; },
       {"Image6"},
       {"Edit4"}},
      {"the buzzer", true, [](DeviceState& s) { s.BuzzerMode = 0; }, {}, {"RadioGroup3"}, true},
      {"the link lost",
       false,
       [](DeviceState&) {},
       {"Image1", "Image2", "Image3", "Image4", "Image5", "Image6"},
       {}},
      {"nothing", false, [](DeviceState&) {}, {}, {}},
  };
  for (const Step& step : steps) {
    rig_->device.Change(step.change);
    rig_->flags.Online = step.online;
    rig_->form.TabbedNotebook1->setCurrentIndex(step.page2 ? 1 : 0);
    Settle();
    PaintCounter counter(rig_->form);
    Pass();
    const QSet<QString> painted = DisplayControls(counter.painted);
    QVERIFY2(Images(painted) == step.images,
             qPrintable(QStringLiteral("%1: %2").arg(step.name, painted.values().join(' '))));
    QVERIFY2(painted.contains(step.others),
             qPrintable(QStringLiteral("%1: %2").arg(step.name, painted.values().join(' '))));
    QVERIFY2(PictureDifferences().isEmpty(), step.name);
    QLineEdit* const edits[] = {rig_->form.Edit1, rig_->form.Edit2, rig_->form.Edit3,
                                rig_->form.Edit4, rig_->form.Edit5, rig_->form.Edit6,
                                rig_->form.Edit7};
    for (std::size_t i = 0; i < reference_.edits.size(); ++i) {
      QVERIFY2(!reference_.edits[i] || edits[i]->text() == *reference_.edits[i], step.name);
    }
  }
}

// A pass leaves alone a picture that the same inputs drew, unless something else has drawn on it
// since: then it is drawn again.
void TestRefresh::aPictureDrawnOnElsewhereIsDrawnAgain() {
  rig_->device.Change([](DeviceState& s) { s.BatteryVoltage = 25.0F; });
  rig_->flags.Online = true;
  Pass();
  Pass();
  QCOMPARE(PictureDifferences(), QStringList{});
  rig_->form.Image2->Picture().fill(display::clRed);
  Pass();
  QCOMPARE(PictureDifferences(), QStringList{});
}

// The receiver hands the load-state caption over after every status reply: only a different
// caption reaches the window (one queued call), the same one again wakes it for nothing.
void TestRefresh::theSameCaptionIsNotHandedOverAgain() {
  struct CallCounter : QObject {
    int calls = 0;
    bool eventFilter(QObject* /*watched*/, QEvent* event) override {
      calls += event->type() == QEvent::MetaCall ? 1 : 0;
      return false;
    }
  } counter;
  QLabel& caption = *rig_->form.Label23;
  caption.installEventFilter(&counter);
  WindowHandOff& handOff = rig_->form.HandOff();
  const struct {
    const char* text;
    int calls;
  } steps[] = {{"", 0}, {kLoadDisconnected, 1}, {kLoadDisconnected, 0}, {"", 1}, {"", 0}};
  for (const auto& step : steps) {
    counter.calls = 0;
    handOff.SetLoadCaption(step.text);
    Settle();
    QCOMPARE(counter.calls, step.calls);
    QCOMPARE(caption.text(), QString::fromUtf8(step.text));
  }
  caption.removeEventFilter(&counter);
}

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestRefresh)

#include "refresh_test.moc"
