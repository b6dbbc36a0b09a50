// The main window: its controls and where they lie, its menu, timers, start state and the
// behaviour of its controls, with the real engine over a fake port and receiver. Where the controls
// lie is checked as the operator sees it: each inside its parent and clear of the others, each
// gauge's scale captions under the marks of their readings, each lamp's caption beside its lamp.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProgressBar>
#include <QRadioButton>
#include <QSet>
#include <QSignalSpy>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>
#include <thread>

#include "tests/display/TestView.h"
#include "tests/ui/UiFakes.h"
#include "ui/Unit3.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

class TestForm1 : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<Form1Rig> rig_;
  ui::TForm1& form() { return rig_->form; }

  // The name of a control's parent: the client area is "Form1".
  QString ParentName(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    return parent == form().centralWidget() ? QStringLiteral("Form1") : parent->objectName();
  }

  // The visible text of a control: a group's caption and items and a notebook's page captions
  // joined by '|', a tree's root with its entry count, a bar's range and position.
  static QString TextOf(const QWidget* widget) {
    if (const auto* group = qobject_cast<const ui::RadioGroup*>(widget)) {
      QStringList parts{group->title()};
      for (int i = 0; i < group->ItemCount(); ++i) {
        parts << group->Item(i)->text();
      }
      return parts.join(QLatin1Char('|'));
    }
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
      return label->text();
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget)) {
      return button->text();
    }
    if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
      return edit->text();
    }
    if (const auto* group = qobject_cast<const QGroupBox*>(widget)) {
      return group->title();
    }
    if (const auto* notebook = qobject_cast<const QTabWidget*>(widget)) {
      QStringList pages;
      for (int i = 0; i < notebook->count(); ++i) {
        pages << notebook->tabText(i);
      }
      return pages.join(QLatin1Char('|'));
    }
    if (const auto* tree = qobject_cast<const ui::DeviceTree*>(widget)) {
      return tree->Root()->text(0) + QStringLiteral(" +%1").arg(tree->Root()->childCount());
    }
    if (const auto* bar = qobject_cast<const QProgressBar*>(widget)) {
      return QStringLiteral("%1..%2 @%3").arg(bar->minimum()).arg(bar->maximum()).arg(bar->value());
    }
    return {};
  }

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

  void layout_data();
  void layout();
  void controlsLieInsideTheirParents();
  void controlsDoNotCoverEachOther();
  void scaleCaptions_data();
  void scaleCaptions();
  void lampCaptions_data();
  void lampCaptions();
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
  void scanButtonAndClosingOrder();
  void closingBeforeThePortWasOpened();
};

namespace {

// The window's controls: name, kind, parent (the client area is "Form1") and visible text.
struct Control {
  const char* name;
  const char* kind;
  const char* parent;
  const char* text;
};
constexpr Control kControls[] = {
    {"Panel1", "QFrame", "Form1", ""},
    {"Label1", "QLabel", "Panel1", "Используемое устройство:"},
    {"Button1", "QPushButton", "Panel1", "Обновить список"},
    {"ProgressBar1", "QProgressBar", "Form1", "0..247 @0"},
    {"TreeView1", "QTreeWidget", "Form1", "Адрес устройства +0"},
    {"Button2", "QPushButton", "Form1", "+"},
    {"Button3", "QPushButton", "Form1", "-"},
    {"TabbedNotebook1", "QTabWidget", "Form1", "Состояние ИБП|Управление ИБП"},
    // Page 1
    {"GroupBox1", "QGroupBox", "Page1", "Режим работы"},
    {"Image1", "zornik::ui::ImageBox", "GroupBox1", ""},
    {"Label9", "QLabel", "GroupBox1", "Питание от сети"},
    {"Label12", "QLabel", "GroupBox1", "АКБ отсутствует"},
    {"Label11", "QLabel", "GroupBox1", "Заряд АКБ"},
    {"Label10", "QLabel", "GroupBox1", "Датчик"},
    {"Label13", "QLabel", "GroupBox1", "Перегрузка"},
    {"Label14", "QLabel", "GroupBox1", "АКБ разряжена"},
    {"Label15", "QLabel", "GroupBox1", "Работа от АКБ"},
    {"GroupBox2", "QGroupBox", "Page1", "Напряжение на АКБ"},
    {"Image2", "zornik::ui::ImageBox", "GroupBox2", ""},
    {"Label6", "QLabel", "GroupBox2", "18В"},
    {"Label7", "QLabel", "GroupBox2", "22В"},
    {"Label8", "QLabel", "GroupBox2", "24,5В"},
    {"Label16", "QLabel", "GroupBox2", "30В"},
    {"Label23", "QLabel", "GroupBox2", ""},
    {"Edit1", "QLineEdit", "GroupBox2", "0,0 В"},
    {"GroupBox3", "QGroupBox", "Page1", "Напряжение на БП"},
    {"Image3", "zornik::ui::ImageBox", "GroupBox3", ""},
    {"Label17", "QLabel", "GroupBox3", "18В"},
    {"Label18", "QLabel", "GroupBox3", "20В"},
    {"Label21", "QLabel", "GroupBox3", "22В"},
    {"Label19", "QLabel", "GroupBox3", "26В"},
    {"Label20", "QLabel", "GroupBox3", "28В"},
    {"Edit2", "QLineEdit", "GroupBox3", "0,0 В"},
    {"GroupBox4", "QGroupBox", "Page1", "Ток заряда"},
    {"Image4", "zornik::ui::ImageBox", "GroupBox4", ""},
    {"Label22", "QLabel", "GroupBox4", "Label22"},
    {"Edit3", "QLineEdit", "GroupBox4", "0,0 А"},
    {"GroupBox5", "QGroupBox", "Page1", "Температура АКБ"},
    {"Image6", "zornik::ui::ImageBox", "GroupBox5", ""},
    {"Edit4", "QLineEdit", "GroupBox5", "0,0 C"},
    {"GroupBox6", "QGroupBox", "Page1", "Процент заряда АКБ"},
    {"Image5", "zornik::ui::ImageBox", "GroupBox6", ""},
    {"Label3", "QLabel", "GroupBox6", "0%"},
    {"Label2", "QLabel", "GroupBox6", "25%"},
    {"Label4", "QLabel", "GroupBox6", "50%"},
    {"Label5", "QLabel", "GroupBox6", "100%"},
    {"Edit5", "QLineEdit", "GroupBox6", "0 %"},
    // Page 2
    {"GroupBox7", "QGroupBox", "Page2", "Установочная ёмкость АКБ"},
    {"Edit6", "QLineEdit", "GroupBox7", "4 А/ч"},
    {"UpDown1", "zornik::ui::UpDown", "GroupBox7", ""},
    {"RadioGroup1", "zornik::ui::RadioGroup", "Page2",
     "Политика работы АКБ|Отключить при разряде|Всегда подключён"},
    {"RadioGroup2", "zornik::ui::RadioGroup", "Page2", "Подсветка дисплея|Авто|Всегда включена"},
    {"RadioGroup3", "zornik::ui::RadioGroup", "Page2", "Звуковой сигнал|Выключено|Включено"},
    {"GroupBox8", "QGroupBox", "Page2", "Порог выдачи сигнала АКБ разряжена"},
    {"Edit7", "QLineEdit", "GroupBox8", "20,0 В"},
    {"UpDown2", "zornik::ui::UpDown", "GroupBox8", ""},
};

// The bar gauges drawn by the display for one reading (battery and supply volts, charge
// percent), online or offline, on pictures of their own.
QImage DrawGauge(display::DisplayImage which, double reading, bool online) {
  DeviceState state;
  state.BatteryVoltage = static_cast<float>(reading);
  state.SupplyVoltage = static_cast<float>(reading);
  state.ChargePercent = static_cast<float>(reading);
  const std::atomic<bool> up{online};
  display::testing::TestView view;
  const display::NumberSeparators& separators = display::testing::kRussian;
  display::DrawBatteryVoltageGauge(state, up, view);
  display::DrawSupplyVoltageGauge(state, up, view, separators);
  display::DrawChargePercentGauge(state, up, view, separators);
  return view.image(which);
}

// The gauge's mark of a reading, in the picture's columns: one past the last column of the bar
// the reading draws, found on the middle row as what differs from the same gauge drawn offline
// (frames and ticks alone); a reading that draws no bar is marked at the gauge's left end.
int MarkOf(display::DisplayImage which, double reading) {
  const QImage bar = DrawGauge(which, reading, true);
  const QImage scale = DrawGauge(which, reading, false);
  const int row = bar.height() / 2;
  for (int x = bar.width() - 1; x >= 0; --x) {
    if (bar.pixel(x, row) != scale.pixel(x, row)) {
      return x + 1;
    }
  }
  return 0;
}

// The reading a scale caption names: "24,5В" is 24.5, "100%" is 100.
double ReadingOf(const QString& caption) {
  QString number;
  for (const QChar c : caption) {
    if (!c.isDigit() && c != QLatin1Char(',')) {
      break;
    }
    number += c == QLatin1Char(',') ? QLatin1Char('.') : c;
  }
  bool ok = false;
  const double reading = number.toDouble(&ok);
  return ok ? reading : std::nan("");
}

// How far, in pixels, a scale caption may stand off its mark. The captions are placed on whole
// pixels and, as laid out, stand up to 4 pixels off ("26В" under the supply gauge, "0%"); one more
// allows for a face whose letters come out a pixel narrower. A caption or a gauge moved by 10
// pixels, half a caption's width, is caught wherever its captions stood.
constexpr double kMarkTolerance = 5;

// Where a label's text is drawn, in the label's coordinates.
QRect TextRect(const QLabel* label) {
  return label->style()->itemTextRect(label->fontMetrics(), label->contentsRect(),
                                      static_cast<int>(label->alignment()), label->isEnabled(),
                                      label->text());
}

// The window shown with each page of the notebook once, so that every control has its place.
bool ShowEveryPage(ui::TForm1& form) {
  form.show();
  for (QWidget* page : {form.Page2, form.Page1}) {
    form.TabbedNotebook1->setCurrentWidget(page);
    if (!QTest::qWaitForWindowExposed(&form)) {
      return false;
    }
  }
  return true;
}

// The controls of the table and the items of the option lists.
QList<QWidget*> Controls(ui::TForm1& form) {
  QList<QWidget*> controls;
  for (const Control& c : kControls) {
    QWidget* control = form.findChild<QWidget*>(QString::fromLatin1(c.name));
    controls << control;
    if (const auto* group = qobject_cast<const ui::RadioGroup*>(control)) {
      for (int i = 0; i < group->ItemCount(); ++i) {
        controls << group->Item(i);
      }
    }
  }
  return controls;
}

// Where a parent's controls may lie, in its coordinates: inside a group box's etched frame (two
// lines) and below its caption, inside a panel's border, anywhere on a page or the client area.
QRect ClientArea(const QWidget* parent) {
  const auto* group = qobject_cast<const QGroupBox*>(parent);
  if (group == nullptr) {
    return parent->contentsRect();
  }
  QStyleOptionGroupBox option;
  option.initFrom(group);
  option.text = group->title();
  const QStyle* style = group->style();
  const QRect frame =
      style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxFrame, group);
  const QRect caption =
      style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, group);
  QRect inside = frame.adjusted(2, 2, -2, -2);
  inside.setTop(std::max(inside.top(), caption.bottom() + 1));
  return inside;
}

// What the operator sees of a control, in its parent's coordinates: the painted pixels of a
// picture (the lamps' picture is transparent around the lamps), any other control whole.
QRect Seen(const QWidget* control) {
  const auto* image = qobject_cast<const ui::ImageBox*>(control);
  if (image == nullptr) {
    return control->geometry();
  }
  const QImage& picture = image->Picture();
  QRect painted;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      if (qAlpha(picture.pixel(x, y)) != 0) {
        painted |= QRect(x, y, 1, 1);
      }
    }
  }
  return painted.translated(control->pos());
}

QString Describe(const QWidget* control, const QRect& rect) {
  const QString name = qobject_cast<const QRadioButton*>(control) != nullptr
                           ? control->parentWidget()->objectName() + '/' + control->objectName()
                           : control->objectName();
  return QStringLiteral("%1 (%2, %3) %4 x %5")
      .arg(name)
      .arg(rect.x())
      .arg(rect.y())
      .arg(rect.width())
      .arg(rect.height());
}

}  // namespace

void TestForm1::layout_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QString>("text");
  for (const Control& c : kControls) {
    QTest::newRow(c.name) << QString::fromLatin1(c.kind) << QString::fromLatin1(c.parent)
                          << QString::fromUtf8(c.text);
  }
}

void TestForm1::layout() {
  QFETCH(QString, kind);
  QFETCH(QString, parent);
  QFETCH(QString, text);
  const QString name = QString::fromLatin1(QTest::currentDataTag());
  const auto found = form().findChildren<QWidget*>(name);
  QCOMPARE(found.size(), 1);  // one control of each name
  const QWidget* widget = found.first();
  QVERIFY2(widget->inherits(kind.toLatin1().constData()), widget->metaObject()->className());
  QCOMPARE(ParentName(widget), parent);
  QCOMPARE(TextOf(widget), text);
}

void TestForm1::controlsLieInsideTheirParents() {
  QVERIFY(ShowEveryPage(form()));
  const QList<QWidget*> controls = Controls(form());
  QVERIFY(!controls.contains(nullptr));
  for (const QWidget* control : controls) {
    QRect placed = control->geometry();
    if (control == form().TabbedNotebook1) {
      // One row taller than the client area: that row, the shadow under its pane, is cut off.
      placed.setBottom(placed.bottom() - 1);
    }
    const QRect area = ClientArea(control->parentWidget());
    QVERIFY2(area.contains(placed), qPrintable(Describe(control, placed) + " outside " +
                                               Describe(control->parentWidget(), area)));
  }
}

// No control covers a sibling shown with it, but for those listed here.
void TestForm1::controlsDoNotCoverEachOther() {
  // Siblings that share pixels on purpose: the lower one, the one stacked above it, and whether
  // the upper one lies wholly inside the lower one's border (else they share one line of pixels).
  const struct {
    const char* lower;
    const char* upper;
    bool inside;
  } shared[] = {
      {"Panel1", "ProgressBar1", true},  // the scan's progress shows on the panel, under its button
      {"Panel1", "TreeView1", false},    // the device list's top edge on the panel's lower edge
      {"Label22", "Edit3", false},       // the caption's lowest row under the readout's top edge
      {"Edit6", "UpDown1", false},       // the arrows stand on their readout's right edge
      {"Edit7", "UpDown2", false},
  };
  QVERIFY(ShowEveryPage(form()));
  form().RefreshDisplay();  // the gauges drawn whole
  const QList<QWidget*> controls = Controls(form());
  QVERIFY(!controls.contains(nullptr));
  for (qsizetype i = 0; i < controls.size(); ++i) {
    for (qsizetype j = i + 1; j < controls.size(); ++j) {
      const QWidget* a = controls[i];
      const QWidget* b = controls[j];
      QWidget* parent = a->parentWidget();
      if (b->parentWidget() != parent || !a->isVisibleTo(parent) || !b->isVisibleTo(parent)) {
        continue;
      }
      const QRect common = Seen(a) & Seen(b);
      if (common.isEmpty()) {
        continue;
      }
      const QString overlap = Describe(a, Seen(a)) + " and " + Describe(b, Seen(b));
      const auto* listed = std::find_if(std::begin(shared), std::end(shared), [&](const auto& s) {
        const QSet<QString> pair{QString::fromLatin1(s.lower), QString::fromLatin1(s.upper)};
        return pair == QSet<QString>{a->objectName(), b->objectName()};
      });
      QVERIFY2(listed != std::end(shared), qPrintable(overlap));
      const QWidget* lower = a->objectName() == QLatin1String(listed->lower) ? a : b;
      const QWidget* upper = lower == a ? b : a;
      QVERIFY2(parent->children().indexOf(upper) > parent->children().indexOf(lower),
               qPrintable(overlap + ": stacked the other way"));
      if (listed->inside) {
        QVERIFY2(ClientArea(lower).translated(lower->pos()).contains(upper->geometry()),
                 qPrintable(overlap));
      } else {
        QVERIFY2(common.width() == 1 || common.height() == 1, qPrintable(overlap));
      }
    }
  }
}

// Each scale caption of a bar gauge stands right under the gauge's mark of the reading it names:
// the mark found on the picture the display draws for that reading. The captions at the ends of a
// scale begin or end at their mark so as to stay within the gauge's width, the others are centred
// on it.
void TestForm1::scaleCaptions_data() {
  QTest::addColumn<int>("gauge");   // the picture, Image<gauge>
  QTest::addColumn<int>("stands");  // Qt::AlignLeft, Qt::AlignHCenter or Qt::AlignRight of the mark
  using display::DisplayImage;
  const struct {
    const char* caption;
    DisplayImage gauge;
    Qt::AlignmentFlag stands;
  } rows[] = {
      {"Label6", DisplayImage::Image2, Qt::AlignLeft},
      {"Label7", DisplayImage::Image2, Qt::AlignHCenter},
      {"Label8", DisplayImage::Image2, Qt::AlignHCenter},
      {"Label16", DisplayImage::Image2, Qt::AlignHCenter},
      {"Label17", DisplayImage::Image3, Qt::AlignLeft},
      {"Label18", DisplayImage::Image3, Qt::AlignHCenter},
      {"Label21", DisplayImage::Image3, Qt::AlignHCenter},
      {"Label19", DisplayImage::Image3, Qt::AlignHCenter},
      {"Label20", DisplayImage::Image3, Qt::AlignHCenter},
      {"Label3", DisplayImage::Image5, Qt::AlignLeft},
      {"Label2", DisplayImage::Image5, Qt::AlignHCenter},
      {"Label4", DisplayImage::Image5, Qt::AlignHCenter},
      {"Label5", DisplayImage::Image5, Qt::AlignRight},
  };
  for (const auto& row : rows) {
    QTest::newRow(row.caption) << static_cast<int>(row.gauge) << static_cast<int>(row.stands);
  }
}

void TestForm1::scaleCaptions() {
  QFETCH(int, gauge);
  QFETCH(int, stands);
  const auto* caption = form().findChild<QLabel*>(QString::fromLatin1(QTest::currentDataTag()));
  const auto* picture = form().findChild<ui::ImageBox*>(QStringLiteral("Image%1").arg(gauge));
  QVERIFY(caption != nullptr && picture != nullptr);
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  const double reading = ReadingOf(caption->text());
  QVERIFY2(!std::isnan(reading), qPrintable(caption->text()));
  // In the window's coordinates.
  const auto which = static_cast<display::DisplayImage>(gauge);
  const int mark = picture->mapTo(&form(), QPoint(MarkOf(which, reading), 0)).x();
  const QRect text = TextRect(caption).translated(caption->mapTo(&form(), QPoint(0, 0)));
  const double at = stands == Qt::AlignLeft    ? text.left()
                    : stands == Qt::AlignRight ? text.left() + text.width()
                                               : text.left() + text.width() / 2.0;
  QVERIFY2(std::abs(at - mark) <= kMarkTolerance,
           qPrintable(QStringLiteral("\"%1\" at x = %2, its mark at %3")
                          .arg(caption->text())
                          .arg(at)
                          .arg(mark)));
  // Right under the gauge: below its lower edge, with at most a row between.
  const int gap = text.top() - picture->mapTo(&form(), QPoint(0, picture->height())).y();
  QVERIFY2(gap >= 0 && gap <= 1, qPrintable(QStringLiteral("%1 rows under its gauge").arg(gap)));
}

// Each status lamp's caption stands beside the lamp its status bit lights: the lamp found on the
// picture the display draws with that bit alone set.
void TestForm1::lampCaptions_data() {
  QTest::addColumn<int>("bit");
  const struct {
    const char* caption;
    StatusBit bit;
  } rows[] = {
      {"Label9", kBitMains},      {"Label12", kBitBatteryAbsent}, {"Label11", kBitCharging},
      {"Label10", kBitSensor},    {"Label13", kBitOverload},      {"Label14", kBitDischarged},
      {"Label15", kBitOnBattery},
  };
  for (const auto& row : rows) {
    QTest::newRow(row.caption) << static_cast<int>(row.bit);
  }
}

void TestForm1::lampCaptions() {
  QFETCH(int, bit);
  const auto* caption = form().findChild<QLabel*>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(caption != nullptr);
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  DeviceState state;
  state.StatusBits = static_cast<std::uint8_t>(bit);
  QImage lamps = display::NewDisplayImage(display::DisplayImage::Image1);
  display::DrawStatusLamps(state, std::atomic<bool>{true}, lamps);
  QRect lit;
  for (int y = 0; y < lamps.height(); ++y) {
    for (int x = 0; x < lamps.width(); ++x) {
      if (lamps.pixel(x, y) == display::clRed) {
        lit |= QRect(x, y, 1, 1);
      }
    }
  }
  QVERIFY(!lit.isEmpty());
  // In the window's coordinates.
  lit.translate(form().Image1->mapTo(&form(), QPoint(0, 0)));
  const QRect text = TextRect(caption).translated(caption->mapTo(&form(), QPoint(0, 0)));
  const double middle = text.top() + text.height() / 2.0;
  const double lamp = lit.top() + lit.height() / 2.0;
  // The captions stand up to 2 rows off their lamps' middles; one more allows for a face whose
  // line is a pixel taller or shorter. A caption moved by 6 rows, well short of the next lamp 16
  // rows away, is caught.
  QVERIFY2(std::abs(middle - lamp) <= 3,
           qPrintable(
               QStringLiteral("text's middle at y = %1, its lamp's at %2").arg(middle).arg(lamp)));
  QVERIFY2(text.left() > lit.right(), "the caption begins left of its lamp's right edge");
}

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
  QCOMPARE(bar->actions().size(), 1);
  QCOMPARE(bar->actions().first()->text(), QString::fromUtf8("Соединение"));
  QCOMPARE(bar->actions().first()->menu(), form().Connection1);
  const QList<QAction*> items = form().Connection1->actions();
  QCOMPARE(items.size(), 2);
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
  form().SetRadioGroupIndex(2, 0);
  form().SetRadioGroupIndex(2, 1);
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
  QCOMPARE(rig_->engine->SlaveAddress(), 200);
  QVERIFY(form().Timer1->isActive());
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->Root()->child(0)).center());
  QCOMPARE(rig_->engine->SlaveAddress(), 17);

  // A click on the root changes nothing.
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    tree->visualItemRect(tree->Root()).center());
  QCOMPARE(rig_->engine->SlaveAddress(), 17);

  // A click anywhere in the tree is handled, even where there is no entry.
  tree->clearSelection();
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                    QPoint(5, tree->viewport()->height() - 5));
  QCOMPARE(clicks.count(), 4);
  QCOMPARE(rig_->engine->SlaveAddress(), 17);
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
  QCOMPARE(rig_->engine->SlaveAddress(), 0);
  QVERIFY(!form().Timer1->isActive());

  entry->setText(0, QStringLiteral("300"));  // the low 8 bits: 44
  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(entry).center());
  QCOMPARE(rig_->engine->SlaveAddress(), 44);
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

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  zornik::test::TestForm1 test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_form1.moc"
