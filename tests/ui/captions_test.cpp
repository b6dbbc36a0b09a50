// The captions of both windows under the fonts the system gives (ui/Look.cpp chooses them per
// system): run on Linux on the offscreen platform, and built for Windows and run under Wine with
// the windows platform and Wine's fonts (scripts/test-windows.sh).
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QRawFont>
#include <QStyle>
#include <QTest>

#include <algorithm>

#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"
#include "ui/Unit3.h"

namespace zornik::test {

class TestCaptions : public QObject {
  Q_OBJECT

 private slots:
  void wholeAndInsideTheirControls();
};

// Every caption is whole and stays inside its control under the font the platform gives: each of
// its characters is in the control's own face, none borrowed from another font (a borrowed space
// can come out lost, "Токзаряда"), and it is no wider than the room the control has.
void TestCaptions::wholeAndInsideTheirControls() {
  Form1Rig rig;
  RecordingDialogs dialogs;
  Log log;
  FakePort port(log);
  PortSettings settings;
  PortSettingsFile file({settings, port, rig.flags, dialogs, "/nonexistent/config.ini"});
  ui::TForm3 form3({file, dialogs});
  rig.form.show();
  form3.show();
  for (QWidget* page : {rig.form.Page1, rig.form.Page2}) {
    rig.form.TabbedNotebook1->setCurrentWidget(page);  // lays out the page's radio items
    QVERIFY(QTest::qWaitForWindowExposed(&rig.form));
  }
  QList<QWidget*> widgets = rig.form.findChildren<QWidget*>();
  widgets += form3.findChildren<QWidget*>();
  for (QWidget* widget : widgets) {
    QString text;
    int room = widget->width();
    if (const auto* label = qobject_cast<QLabel*>(widget)) {
      text = label->text();
    } else if (const auto* radio = qobject_cast<QRadioButton*>(widget)) {
      text = radio->text();
      room -= radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth) +
              radio->style()->pixelMetric(QStyle::PM_RadioButtonLabelSpacing);
    } else if (const auto* button = qobject_cast<QPushButton*>(widget)) {
      text = button->text();
      room -= 8;
    } else if (const auto* group = qobject_cast<QGroupBox*>(widget)) {
      text = group->title();
      room -= 16;
    } else {
      continue;
    }
    const QRawFont face = QRawFont::fromFont(widget->font());
    for (const QChar c : text) {
      QVERIFY2(face.supportsCharacter(c),
               qPrintable(QStringLiteral("%1 \"%2\": '%3' (U+%4) is not in %5")
                              .arg(widget->objectName(), text, c)
                              .arg(c.unicode(), 4, 16, QLatin1Char('0'))
                              .arg(face.familyName())));
    }
    const int width = widget->fontMetrics().horizontalAdvance(text);
    QVERIFY2(width <= room, qPrintable(QStringLiteral("%1 \"%2\": %3 pixels in %4 (%5, %6 px)")
                                           .arg(widget->objectName(), text)
                                           .arg(width)
                                           .arg(room)
                                           .arg(face.familyName())
                                           .arg(widget->font().pixelSize())));
    QVERIFY2(widget->fontMetrics().height() <= std::max(widget->height(), 13),
             qPrintable(widget->objectName()));
  }
}

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestCaptions)

#include "captions_test.moc"
