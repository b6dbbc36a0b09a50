// The look of the main window: the notebook's pages, their group boxes, the selected tab and the
// gauges' own background are all the window's button face, RGB(240, 240, 240); and the program's
// icon on its windows.
#include <QImage>
#include <QTabBar>
#include <QTest>

#include "tests/ui/LookTestMain.h"
#include "tests/ui/UiFakes.h"
#include "ui/display/Canvas.h"

namespace zornik::test {

class TestLook : public QObject {
  Q_OBJECT

 private slots:
  void pagesGroupBoxesAndGaugesShareTheButtonFace();
  void windowsCarryTheProgramIconInEverySize();
};

void TestLook::pagesGroupBoxesAndGaugesShareTheButtonFace() {
  Form1Rig rig;
  rig.form.Timer2->stop();
  rig.form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&rig.form));
  rig.form.RefreshDisplay();  // the gauges' frames on their button-face background
  const QRgb face = display::clBtnFace;
  for (const int page : {0, 1}) {
    rig.form.TabbedNotebook1->setCurrentIndex(page);
    const QImage shown =
        rig.form.ClientArea->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // The selected tab, left of its caption.
    QTabBar* tabs = rig.form.TabbedNotebook1->tabBar();
    const QPoint tab = tabs->mapTo(rig.form.ClientArea, tabs->tabRect(page).topLeft());
    // Places in the client area (x, y): the page outside any group box, inside group boxes, the
    // selected tab, and (page 1) the inside of a gauge.
    struct Probe {
      const char* what;
      int x, y;
    };
    const Probe page1[] = {{"page between group boxes", 188 + 155, 24 + 150},
                           {"page below the group boxes", 188 + 200, 24 + 386},
                           {"inside \"Режим работы\"", 188 + 8 + 100, 24 + 8 + 20},
                           {"inside \"Процент заряда АКБ\"", 188 + 8 + 300, 24 + 288 + 80},
                           {"selected tab", tab.x() + 5, tab.y() + 10},
                           {"inside the battery gauge", 188 + 160 + 6 + 1, 24 + 8 + 16 + 1}};
    const Probe page2[] = {{"page right of the groups", 188 + 300, 24 + 100},
                           {"inside \"Порог выдачи...\"", 188 + 150, 24 + 144 + 40},
                           {"selected tab", tab.x() + 5, tab.y() + 10}};
    const Probe* probes = page == 0 ? page1 : page2;
    const int count = page == 0 ? 6 : 3;
    for (int i = 0; i < count; ++i) {
      const QRgb pixel = shown.pixel(probes[i].x, probes[i].y) | 0xFF000000;
      QVERIFY2(pixel == face, qPrintable(QStringLiteral("page %1, %2: %3")
                                             .arg(page + 1)
                                             .arg(QString::fromUtf8(probes[i].what))
                                             .arg(pixel, 8, 16, QLatin1Char('0'))));
    }
  }
}

// The icon drawn from packaging/zornik.svg, at every size it is rendered in (a missing resource
// leaves the windows with the platform's default icon): at 48 pixels, one pixel per unit of the
// drawing, the red bolt and the green charge bar are where the drawing puts them.
void TestLook::windowsCarryTheProgramIconInEverySize() {
  QWidget window;
  const QIcon icon = window.windowIcon();
  QVERIFY(!icon.isNull());
  const QList<QSize> sizes = icon.availableSizes();
  for (const int side : {16, 24, 32, 48, 64, 128, 256}) {
    QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QString::number(side)));
  }
  const QImage image = icon.pixmap(QSize(48, 48)).toImage();
  QCOMPARE(image.size(), QSize(48, 48));
  const QColor bolt = image.pixelColor(25, 24);
  QVERIFY2(bolt.red() > 200 && bolt.green() < 60 && bolt.blue() < 60, qPrintable(bolt.name()));
  const QColor bar = image.pixelColor(15, 38);
  QVERIFY2(bar.green() > 200 && bar.red() < 60 && bar.blue() < 60, qPrintable(bar.name()));
  QCOMPARE(image.pixelColor(1, 1).alpha(), 0);  // transparent outside the battery
}

}  // namespace zornik::test

ZORNIK_LOOK_TEST_MAIN(zornik::test::TestLook)

#include "look_test.moc"
