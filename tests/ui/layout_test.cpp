// Where the main window's controls lie, as the operator sees it: each control once by name, of
// its kind, in its parent, with its text; each inside its parent and clear of the others; each
// gauge's scale captions under the marks of their readings, found on the pictures the display
// draws; each lamp's caption beside the lamp its status bit lights.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSet>
#include <QStyleOptionGroupBox>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <memory>

#include "tests/display/TestView.h"
#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

class TestLayout : public QObject {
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
  display::testing::TestView view;
  const display::NumberSeparators& separators = display::testing::kRussian;
  display::DrawBatteryVoltageGauge(state, online, view);
  display::DrawSupplyVoltageGauge(state, online, view, separators);
  display::DrawChargePercentGauge(state, online, view, separators);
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

void TestLayout::layout_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("parent");
  QTest::addColumn<QString>("text");
  for (const Control& c : kControls) {
    QTest::newRow(c.name) << QString::fromLatin1(c.kind) << QString::fromLatin1(c.parent)
                          << QString::fromUtf8(c.text);
  }
}

void TestLayout::layout() {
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

void TestLayout::controlsLieInsideTheirParents() {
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
void TestLayout::controlsDoNotCoverEachOther() {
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
void TestLayout::scaleCaptions_data() {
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

void TestLayout::scaleCaptions() {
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
void TestLayout::lampCaptions_data() {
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

void TestLayout::lampCaptions() {
  QFETCH(int, bit);
  const auto* caption = form().findChild<QLabel*>(QString::fromLatin1(QTest::currentDataTag()));
  QVERIFY(caption != nullptr);
  form().show();
  QVERIFY(QTest::qWaitForWindowExposed(&form()));
  DeviceState state;
  state.StatusBits = static_cast<std::uint8_t>(bit);
  QImage lamps = display::NewDisplayImage(display::DisplayImage::Image1);
  display::DrawStatusLamps(state, true, lamps);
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

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestLayout)

#include "layout_test.moc"
