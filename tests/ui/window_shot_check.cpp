// zornik-window-check SHOT.png: whether a screenshot shows the main window with the frozen
// simulator's device chosen (FrozenWindow.h): the five gauges and the seven lamps pixel for pixel,
// each where the window's layout puts it. The battery gauge is looked for anywhere in the
// picture; the others must sit where the layout puts them relative to it, and between the lamps
// the screen must show the colour beside them, left of the first lamp. The layout comes from
// a main window made here, on the offscreen platform, as the program makes it.
// scripts/test-windows.sh checks the window program under Wine with it.
//
// Prints where the window was found and what differs. Exit status 0 when all match, 1 when not,
// 2 for bad arguments or an unreadable picture.
#include <QApplication>
#include <QImage>
#include <QPoint>
#include <QRect>

#include <cstdio>
#include <optional>

#include "tests/ui/FrozenWindow.h"
#include "tests/ui/UiFakes.h"
#include "ui/Look.h"
#include "ui/Unit1.h"

namespace zornik::test {
namespace {

// The picture the battery gauge must show for the frozen device.
QImage ExpectedBatteryGauge(const DeviceState& s) {
  QImage picture(202, 25, QImage::Format_RGB32);
  const int end = BatteryBarEnd(s.BatteryVoltage);
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      picture.setPixel(x, y, BarGaugePixel(202, end, clLime, {59, 94, 171}, x, y));
    }
  }
  return picture;
}

bool MatchesAt(const QImage& shot, const QImage& part, int left, int top) {
  for (int y = 0; y < part.height(); ++y) {
    const auto* shown = reinterpret_cast<const QRgb*>(shot.constScanLine(top + y)) + left;
    const auto* wanted = reinterpret_cast<const QRgb*>(part.constScanLine(y));
    for (int x = 0; x < part.width(); ++x) {
      if ((shown[x] | 0xFF000000U) != wanted[x]) {
        return false;
      }
    }
  }
  return true;
}

// The top-left corner of the first place in `shot` that shows `part` exactly.
std::optional<QPoint> Find(const QImage& shot, const QImage& part) {
  for (int top = 0; top + part.height() <= shot.height(); ++top) {
    for (int left = 0; left + part.width() <= shot.width(); ++left) {
      if (MatchesAt(shot, part, left, top)) {
        return QPoint(left, top);
      }
    }
  }
  return std::nullopt;
}

int Check(const QImage& shot) {
  // The layout: the images' places in a main window made as the program makes it.
  Form1Rig rig;
  ui::TForm1& form = rig.form;
  form.show();  // lays out the notebook's pages
  QCoreApplication::processEvents();
  const QPoint battery = form.Image2->mapTo(&form, QPoint());

  const DeviceState frozen = FrozenDevice();
  const std::optional<QPoint> found = Find(shot, ExpectedBatteryGauge(frozen));
  if (!found) {
    std::printf("the battery gauge showing %.2f V is nowhere in the picture\n",
                static_cast<double>(frozen.BatteryVoltage));
    return 1;
  }
  const QPoint window = *found - battery;  // the window's top-left corner in the picture
  std::printf("main window found at (%d, %d) of the picture\n", window.x(), window.y());
  const auto cut = [&](const ui::ImageBox* image) {
    return shot.copy(QRect(window + image->mapTo(&form, QPoint()), image->size()));
  };
  const QImage lamps = cut(form.Image1);
  // The page's colour (drawn by the style), just left of the lamps' picture.
  const QRgb behind = shot.pixel(window + form.Image1->mapTo(&form, QPoint(-1, 8)));
  QStringList differences = GaugeDifferences({cut(form.Image2), cut(form.Image3), cut(form.Image4),
                                              cut(form.Image5), cut(form.Image6), lamps},
                                             frozen, behind);
  for (const QRgb lamp : {clRed, clMaroon, clBlack}) {
    if (behind == lamp) {
      differences << QStringLiteral("a lamp's colour beside the lamps: %1").arg(behind, 8, 16);
    }
  }
  for (const QString& line : differences) {
    std::printf("%s\n", qPrintable(line));
  }
  if (!differences.isEmpty()) {
    return 1;
  }
  std::printf("the five gauges and the seven lamps show the frozen device\n");
  return 0;
}

}  // namespace
}  // namespace zornik::test

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  zornik::ui::ApplyLook(app);
  if (argc != 2) {
    std::fprintf(stderr, "usage: zornik-window-check SHOT.png\n");
    return 2;
  }
  const QImage shot = QImage(QString::fromLocal8Bit(argv[1])).convertToFormat(QImage::Format_RGB32);
  if (shot.isNull()) {
    std::fprintf(stderr, "zornik-window-check: cannot read %s\n", argv[1]);
    return 2;
  }
  return zornik::test::Check(shot);
}
