// The main window as the frozen simulator's device (FrozenDevice.h) must show it: the pictures of
// the five gauges and the seven lamps worked out from the gauges' rules, independently of the
// drawing code. Used by the end-to-end test on the
// window's own images and by zornik-window-check on a screenshot of the window program.
#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <functional>
#include <initializer_list>

#include "protocol/DeviceState.h"
#include "tests/common/FrozenDevice.h"
#include "ui/display/Canvas.h"
#include "ui/display/Display.h"

namespace zornik::test {

inline QString Describe(const DeviceState& s) {
  return QStringLiteral(
             "battery %1 V, supply %2 V, current %3 A, level %4 %, temperature %5, capacity %6, "
             "policy %7, backlight %8, buzzer %9, threshold %10 V, status bits %11")
      .arg(static_cast<double>(s.BatteryVoltage))
      .arg(static_cast<double>(s.SupplyVoltage))
      .arg(static_cast<double>(s.ChargeCurrent))
      .arg(static_cast<double>(s.ChargePercent))
      .arg(static_cast<double>(s.Temperature))
      .arg(s.CapacityAh)
      .arg(s.BatteryPolicy)
      .arg(s.BacklightMode)
      .arg(s.BuzzerMode)
      .arg(static_cast<double>(s.LowBatteryThreshold))
      .arg(s.StatusBits, 2, 16, QLatin1Char('0'));
}

// The gauges' rules, written out independently of the drawing code. A bar covers the columns 4
// to end - 1 of rows 4 to 20; the thermometer's column covers the rows top to 93 of columns 4 to
// 25. The charge level and the thermometer round an intermediate to single precision.
inline int Trunc(double value) {
  return static_cast<int>(std::trunc(value));
}
inline int BatteryBarEnd(float volts) {
  return Trunc((static_cast<double>(volts) - 18) * 14) + 3;
}
inline int SupplyBarEnd(float volts) {
  return Trunc((static_cast<double>(volts) - 18) * 16.34) + 3;
}
inline int CurrentBarEnd(float amperes) {
  return Trunc(static_cast<double>(amperes) * 100) + 3;
}
inline int NominalCurrentMarker(std::uint8_t ampereHours) {
  return 10 * ampereHours + 2;  // column of the nominal charge current, a tenth of the capacity
}
inline int LevelBarEnd(float percent) {
  const float width = 3.47F * percent;
  return Trunc(static_cast<double>(width) + 3);
}
inline int ThermometerTop(float celsius) {
  const auto height = static_cast<float>((static_cast<double>(celsius) + 55) * 0.5);
  return Trunc(94 - static_cast<double>(height));
}

using display::clBlack;
using display::clBtnFace;
using display::clLime;
using display::clMaroon;
using display::clMedGray;
using display::clRed;
using display::clTransparent;

// The picture of a bar gauge `width` x 25: the grey outer frame on its edges and the inner frame
// on rows 3 and 21 and columns 3 and width - 4, the button face elsewhere, the bar in `bar` over
// columns 4 to end - 1 of rows 4 to 20, and black ticks at `ticks` over the bar and the face.
inline QRgb BarGaugePixel(int width, int end, QRgb bar, std::initializer_list<int> ticks, int x,
                          int y) {
  const int right = width - 1;
  if (x == 0 || y == 0 || x == right || y == 24) {
    return clMedGray;
  }
  if (x < 3 || y < 3 || x > right - 3 || y > 21) {
    return clBtnFace;
  }
  if (x == 3 || y == 3 || x == right - 3 || y == 21) {
    return clMedGray;
  }
  for (const int tick : ticks) {
    if (x == tick) {
      return clBlack;
    }
  }
  return x < end ? bar : clBtnFace;
}

// The thermometer, 30 x 97: the frames (inner one on columns 3 and 26, rows 3 and 93), the column
// in `colour` over columns 4 to 25 from row `top` down to row 93 (over the inner frame's bottom
// edge), and the black scale lines on rows 26, 36, 81 and 86 of those columns.
inline QRgb ThermometerPixel(int top, QRgb colour, int x, int y) {
  if (x == 0 || y == 0 || x == 29 || y == 96) {
    return clMedGray;
  }
  if (x < 3 || y < 3 || x > 26 || y > 93) {
    return clBtnFace;
  }
  if (x == 3 || x == 26 || y == 3) {
    return clMedGray;
  }
  if (y == 26 || y == 36 || y == 81 || y == 86) {
    return clBlack;
  }
  if (y >= top) {
    return colour;
  }
  return y == 93 ? clMedGray : clBtnFace;
}

// The pixels of `shown` that differ from `expected` (the first few of them), as text.
inline QStringList PictureDifferences(const char* name, const QImage& shown,
                                      const std::function<QRgb(int, int)>& expected, QSize size) {
  if (shown.size() != size) {
    return {QStringLiteral("%1: size %2 x %3").arg(name).arg(shown.width()).arg(shown.height())};
  }
  QStringList differences;
  int count = 0;
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const QRgb want = expected(x, y);
      const QRgb got = shown.pixel(x, y);
      if (got != want && ++count <= 4) {
        differences << QStringLiteral("%1 (%2, %3): %4 instead of %5")
                           .arg(name)
                           .arg(x)
                           .arg(y)
                           .arg(got, 8, 16, QLatin1Char('0'))
                           .arg(want, 8, 16, QLatin1Char('0'));
      }
    }
  }
  if (count > 4) {
    differences << QStringLiteral("%1: %2 pixels differ in all").arg(name).arg(count);
  }
  return differences;
}

// The gauges' and lamps' pictures as shown: the images of Image2, Image3, Image4, Image5, Image6
// and Image1, or the same rectangles cut out of a screenshot.
struct GaugePictures {
  QImage battery, supply, current, level, thermometer, lamps;
};

// What the gauges and lamps show that differs from what they must show for device `s`; between
// the lamps the picture must be `transparent` (clTransparent in the image itself, the colour
// behind it on the screen). Empty when all match.
inline QStringList GaugeDifferences(const GaugePictures& shown, const DeviceState& s,
                                    QRgb transparent) {
  QStringList differences;
  // Battery 24.75 V: green (24.5 < V <= 30), ticks at 22, 24.5 and 30 V.
  const int battery = BatteryBarEnd(s.BatteryVoltage);
  differences << PictureDifferences(
      "Image2", shown.battery,
      [&](int x, int y) {
        return BarGaugePixel(202, battery, clLime, {59, 94, 171}, x, y);
      },
      {202, 25});
  // Supply 24.0 V: green (22 < V <= 26), ticks at 20, 22, 26 and 28 V.
  const int supply = SupplyBarEnd(s.SupplyVoltage);
  differences << PictureDifferences(
      "Image3", shown.supply,
      [&](int x, int y) {
        return BarGaugePixel(202, supply, clLime, {35, 68, 133, 166}, x, y);
      },
      {202, 25});
  // Current 1.2 A against a nominal 1.2 A: green, the black marker at the nominal current.
  const int current = CurrentBarEnd(s.ChargeCurrent);
  const int marker = NominalCurrentMarker(s.CapacityAh);
  differences << PictureDifferences(
      "Image4", shown.current,
      [&](int x, int y) { return BarGaugePixel(206, current, clLime, {marker}, x, y); }, {206, 25});
  // Level 60 %: green (above 50 %), ticks at 25 and 50 %.
  const int level = LevelBarEnd(s.ChargePercent);
  differences << PictureDifferences("Image5", shown.level,
                                    [&](int x, int y) {
                                      return BarGaugePixel(353, level, clLime, {89, 176}, x, y);
                                    },
                                    {353, 25});
  // 25.0 °C with the sensor present: green (-30 <= T < 60).
  const int top = ThermometerTop(s.Temperature);
  differences << PictureDifferences(
      "Image6", shown.thermometer,
      [&](int x, int y) { return ThermometerPixel(top, clLime, x, y); }, {30, 97});

  // Lamp i (box columns 5 to 16, rows 2 + 16 i to 13 + 16 i): filled red when status bit i is
  // set, maroon otherwise, with a black rim; `transparent` between the lamps.
  const QImage& lamps = shown.lamps;
  for (int i = 0; i < display::kLampCount; ++i) {
    const int middle = 8 + 16 * i;
    const QRgb fill = ((s.StatusBits >> i) & 1) != 0 ? clRed : clMaroon;
    const struct {
      int x, y;
      QRgb colour;
    } probes[] = {{11, middle, fill},    {8, middle - 2, fill},         {5, middle, clBlack},
                  {16, middle, clBlack}, {11, middle + 7, transparent}, {2, middle, transparent}};
    for (const auto& p : probes) {
      if (lamps.pixel(p.x, p.y) != p.colour) {
        differences << QStringLiteral("lamp %1 (%2, %3): %4 instead of %5")
                           .arg(i)
                           .arg(p.x)
                           .arg(p.y)
                           .arg(lamps.pixel(p.x, p.y), 8, 16, QLatin1Char('0'))
                           .arg(p.colour, 8, 16, QLatin1Char('0'));
      }
    }
  }

  return differences;
}

}  // namespace zornik::test
