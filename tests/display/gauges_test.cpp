// The five gauges: for each value, the rectangles the bar must consist of, checked on the
// rendered bitmap against a reference picture built from those rectangles (frames, bar, ticks),
// with online true and false; plus direct pixel checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "tests/display/PixelArt.h"
#include "tests/display/TestView.h"
#include "ui/display/Display.h"
#include "ui/display/Gauges.h"

namespace zornik::display {
namespace {

using testing::BlankImage;
using testing::FirstDifference;
using testing::kLampArt;
using testing::kRussian;
using testing::TestView;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One rectangle of a bar: Rectangle(x1, 4, x2, 21) for the horizontal gauges,
// Rectangle(4, x1, 26, x2) (top, bottom) for the thermometer.
struct Segment {
  QRgb color;
  int a;
  int b;
};

// The reference pictures are worked out pixel by pixel from the drawing rules, without the canvas
// under test: Rectangle(X1, Y1, X2, Y2) covers X1..X2-1 and Y1..Y2-1 (corners put in order; equal
// ones cover nothing), its outline in the pen's colour and its inside in the brush's; LineTo
// leaves out its end point. Later layers cover earlier ones.

// True when (x, y) lies in Rectangle(x1, y1, x2, y2); `edge` tells whether it is on the outline.
bool InRectangle(int x1, int y1, int x2, int y2, int x, int y, bool& edge) {
  const int left = std::min(x1, x2);
  const int right = std::max(x1, x2) - 1;
  const int top = std::min(y1, y2);
  const int bottom = std::max(y1, y2) - 1;
  if (x < left || x > right || y < top || y > bottom) {
    return false;
  }
  edge = x == left || x == right || y == top || y == bottom;
  return true;
}

// The double grey frame of every gauge: two rectangles, grey outline over the button face.
QRgb FramePixel(QSize size, int x, int y, QRgb blank) {
  QRgb c = blank;
  bool edge = false;
  if (InRectangle(0, 0, size.width(), size.height(), x, y, edge)) {
    c = edge ? clMedGray : clBtnFace;
  }
  if (InRectangle(3, 3, size.width() - 3, size.height() - 3, x, y, edge)) {
    c = edge ? clMedGray : clBtnFace;
  }
  return c;
}

// A gauge `size` across its bar by `depth`: the frame, the bar's segments (from position 4 to 20
// across), then the black ticks. Laid out along x for the horizontal gauges, along y for the
// thermometer (whose picture is the same with x and y swapped).
QImage ReferenceGauge(QSize size, const std::vector<Segment>& segments,
                      const std::vector<int>& ticks, bool vertical) {
  QImage image = BlankImage(size.width(), size.height());
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const int along = vertical ? y : x;
      const int across = vertical ? x : y;
      QRgb c = FramePixel(size, x, y, image.pixel(x, y));
      bool edge = false;
      for (const Segment& s : segments) {
        if (InRectangle(s.a, 4, s.b, vertical ? 26 : 21, along, across, edge)) {
          c = s.color;
        }
      }
      for (const int t : ticks) {
        if (along == t && across >= 4 && across < (vertical ? 26 : 21)) {
          c = clBlack;
        }
      }
      image.setPixel(x, y, c);
    }
  }
  return image;
}

QImage ReferenceBarGauge(QSize size, const std::vector<Segment>& segments,
                         const std::vector<int>& ticks) {
  return ReferenceGauge(size, segments, ticks, false);
}

QImage ReferenceThermometer(const std::vector<Segment>& segments) {
  return ReferenceGauge({30, 97}, segments, {86, 81, 36, 26}, true);
}

// A state that draws a long bar on every gauge, so each case also shows that a redraw erases it.
DeviceState FullBars() {
  DeviceState s;
  s.BatteryVoltage = 40;
  s.SupplyVoltage = 40;
  s.ChargeCurrent = 5;
  s.CapacityAh = 10;
  s.ChargePercent = 255;
  s.Temperature = 120;
  s.StatusBits = kBitSensor;
  return s;
}

// Draws `state` with `online` after an online drawing of FullBars().
template <typename Draw>
TestView DrawAfterFullBars(const DeviceState& state, bool online, Draw draw) {
  TestView view;
  draw(FullBars(), true, view);
  view.edits = {};
  draw(state, online, view);
  return view;
}

// ---- Voltage gauges -------------------------------------------------------------------------

struct VoltageCase {
  float volts;
  std::vector<Segment> bar;  // drawn while online
  const char* battery;       // Edit1 (for the battery table) or Edit2 (supply), Russian separators
};

void PrintTo(const VoltageCase& c, std::ostream* os) {
  *os << c.volts << " V";
}

const std::vector<VoltageCase> kBatteryCases = {
    {18.0F, {}, "18.00 В"},
    {22.0F, {{clRed, 4, 59}}, "22.00 В"},
    {22.01F, {{clYellow, 4, 59}, {clYellow, 59, 59}}, "22.01 В"},
    {24.5F, {{clYellow, 4, 59}, {clYellow, 59, 94}}, "24.50 В"},
    {26.8F, {{clLime, 4, 59}, {clLime, 59, 94}, {clLime, 94, 126}}, "26.80 В"},
    {30.0F, {{clLime, 4, 59}, {clLime, 59, 94}, {clLime, 94, 171}}, "30.00 В"},
    {32.0F, {{clRed, 4, 59}, {clRed, 59, 94}, {clRed, 94, 171}, {clRed, 171, 199}}, "32.00 В"},
    {33.0F, {{clRed, 4, 59}, {clRed, 59, 94}, {clRed, 94, 171}, {clRed, 171, 198}}, "33.00 В"},
    {-5.0F, {}, "-5.00 В"},
    {kNaN, {}, "NAN В"},
};

const std::vector<VoltageCase> kSupplyCases = {
    {18.0F, {}, "18,00 В"},
    {20.0F, {{clRed, 4, 35}}, "20,00 В"},
    {21.0F, {{clYellow, 4, 35}, {clYellow, 35, 52}}, "21,00 В"},
    {26.0F, {{clLime, 4, 35}, {clLime, 35, 68}, {clLime, 68, 133}}, "26,00 В"},
    {27.0F,
     {{clYellow, 4, 35}, {clYellow, 35, 68}, {clYellow, 68, 133}, {clYellow, 133, 150}},
     "27,00 В"},
    {30.0F,
     {{clRed, 4, 35}, {clRed, 35, 68}, {clRed, 68, 133}, {clRed, 133, 166}, {clRed, 166, 199}},
     "30,00 В"},
    {30.01F,
     {{clRed, 4, 35}, {clRed, 35, 68}, {clRed, 68, 133}, {clRed, 133, 166}, {clRed, 166, 198}},
     "30,01 В"},
    {-1.0F, {}, "-1,00 В"},
    {kNaN, {}, "NAN В"},
};

class BatteryVoltageGauge : public ::testing::TestWithParam<VoltageCase> {};

TEST_P(BatteryVoltageGauge, DrawsTheZoneRectanglesOnlyWhileOnline) {
  const VoltageCase& c = GetParam();
  DeviceState state;
  state.BatteryVoltage = c.volts;
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    const TestView view = DrawAfterFullBars(
        state, online,
        [](const DeviceState& s, bool o, TestView& v) { DrawBatteryVoltageGauge(s, o, v); });
    const QImage expected =
        ReferenceBarGauge({202, 25}, online ? c.bar : std::vector<Segment>{}, {59, 94, 171});
    EXPECT_EQ(FirstDifference(view.image(DisplayImage::Image2), expected), "");
    EXPECT_EQ(view.edit(DisplayEdit::Edit1), QString::fromUtf8(c.battery));
  }
}

INSTANTIATE_TEST_SUITE_P(Display, BatteryVoltageGauge, ::testing::ValuesIn(kBatteryCases));

class SupplyVoltageGauge : public ::testing::TestWithParam<VoltageCase> {};

TEST_P(SupplyVoltageGauge, DrawsTheZoneRectanglesOnlyWhileOnline) {
  const VoltageCase& c = GetParam();
  DeviceState state;
  state.SupplyVoltage = c.volts;
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    const TestView view =
        DrawAfterFullBars(state, online, [](const DeviceState& s, bool o, TestView& v) {
          DrawSupplyVoltageGauge(s, o, v, kRussian);
        });
    const QImage expected =
        ReferenceBarGauge({202, 25}, online ? c.bar : std::vector<Segment>{}, {35, 68, 133, 166});
    EXPECT_EQ(FirstDifference(view.image(DisplayImage::Image3), expected), "");
    EXPECT_EQ(view.edit(DisplayEdit::Edit2), QString::fromUtf8(c.battery));
  }
}

INSTANTIATE_TEST_SUITE_P(Display, SupplyVoltageGauge, ::testing::ValuesIn(kSupplyCases));

// Pixels read straight off the bitmap, without the reference picture.
TEST(VoltageGaugePixels, BatteryAt24_5VoltsIsYellowUpToTheTickAt94) {
  TestView view;
  DeviceState state;
  state.BatteryVoltage = 24.5F;
  const bool online = true;
  DrawBatteryVoltageGauge(state, online, view);
  const QImage& image = view.image(DisplayImage::Image2);
  struct {
    int x, y;
    QRgb color;
  } const pixels[] = {
      {0, 0, clMedGray},  {201, 24, clMedGray}, {1, 1, clBtnFace},    {3, 12, clMedGray},
      {4, 3, clMedGray},  {4, 21, clMedGray},   {4, 4, clYellow},     {4, 20, clYellow},
      {58, 12, clYellow}, {59, 12, clBlack},    {60, 12, clYellow},   {93, 20, clYellow},
      {94, 4, clBlack},   {94, 20, clBlack},    {94, 21, clMedGray},  {95, 12, clBtnFace},
      {171, 12, clBlack}, {198, 12, clMedGray}, {199, 12, clBtnFace}, {200, 12, clBtnFace},
  };
  for (const auto& p : pixels) {
    EXPECT_EQ(image.pixel(p.x, p.y), p.color) << "at " << p.x << ", " << p.y;
  }
}

// ---- Charge current gauge -------------------------------------------------------------------

struct CurrentCase {
  int capacity;
  float amperes;
  std::vector<Segment> bar;  // while online, all clLime
  int marker;
  const char* caption;  // Label22, Russian separators
  int left;
  const char* text;  // Edit3
};

void PrintTo(const CurrentCase& c, std::ostream* os) {
  *os << c.capacity << " Ah, " << c.amperes << " A";
}

const std::vector<CurrentCase> kCurrentCases = {
    {4, 0.3F, {{clLime, 4, 33}}, 42, "0,4А", 32, "0.30 А"},
    {4, 0.4F, {{clLime, 4, 42}, {clLime, 42, 43}}, 42, "0,4А", 32, "0.40 А"},
    // 0.45 is 0.4499999 in single precision: 44.99999 truncated gives the end 47.
    {4, 0.45F, {{clLime, 4, 42}, {clLime, 42, 47}}, 42, "0,4А", 32, "0.45 А"},
    {4, 1.5F, {{clLime, 4, 42}, {clLime, 42, 153}}, 42, "0,4А", 32, "1.50 А"},
    {4, 2.5F, {{clLime, 4, 42}, {clLime, 42, 202}}, 42, "0,4А", 32, "2.50 А"},
    {4, 0.0F, {}, 42, "0,4А", 32, "0.00 А"},
    {4, -1.0F, {}, 42, "0,4А", 32, "-1.00 А"},
    {20, 2.0F, {{clLime, 4, 203}}, 202, "2,0А", 192, "2.00 А"},
    {20, 2.5F, {{clLime, 4, 202}, {clLime, 202, 202}}, 202, "2,0А", 192, "2.50 А"},
    {0, 1.0F, {{clLime, 4, 2}, {clLime, 2, 103}}, 2, "0,0А", -8, "1.00 А"},
    {0, 2.5F, {{clLime, 4, 2}, {clLime, 2, 202}}, 2, "0,0А", -8, "2.50 А"},
    {0, 0.0F, {}, 2, "0,0А", -8, "0.00 А"},
    {25, 1.0F, {{clLime, 4, 103}}, 252, "2,5А", 242, "1.00 А"},
    {25,
     2.3F,
     {{clLime, 4, 232}, {clLime, 4, 252}, {clLime, 252, 202}},
     252,
     "2,5А",
     242,
     "2.30 А"},
    {25, 3.0F, {{clLime, 4, 252}, {clLime, 252, 202}}, 252, "2,5А", 242, "3.00 А"},
    {15, kNaN, {}, 152, "1,5А", 142, "NAN А"},
};

class ChargeCurrentGauge : public ::testing::TestWithParam<CurrentCase> {};

TEST_P(ChargeCurrentGauge, DrawsTheRowsThatHoldAndTheMarker) {
  const CurrentCase& c = GetParam();
  DeviceState state;
  state.CapacityAh = static_cast<std::uint8_t>(c.capacity);
  state.ChargeCurrent = c.amperes;
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    const TestView view =
        DrawAfterFullBars(state, online, [](const DeviceState& s, bool o, TestView& v) {
          DrawChargeCurrentGauge(s, o, v, kRussian);
        });
    const QImage expected =
        ReferenceBarGauge({206, 25}, online ? c.bar : std::vector<Segment>{}, {c.marker});
    EXPECT_EQ(FirstDifference(view.image(DisplayImage::Image4), expected), "");
    EXPECT_EQ(view.edit(DisplayEdit::Edit3), QString::fromUtf8(c.text));
    EXPECT_EQ(view.label22, QString::fromUtf8(c.caption));
    EXPECT_EQ(view.label22Left, c.left);
  }
}

INSTANTIATE_TEST_SUITE_P(Display, ChargeCurrentGauge, ::testing::ValuesIn(kCurrentCases));

TEST(ChargeCurrentGaugePixels, ZeroCapacityReversedRectangleCoversColumns2And3) {
  TestView view;
  DeviceState state;
  state.CapacityAh = 0;
  state.ChargeCurrent = 1.0F;
  const bool online = true;
  DrawChargeCurrentGauge(state, online, view, kRussian);
  const QImage& image = view.image(DisplayImage::Image4);
  EXPECT_EQ(image.pixel(1, 12), clBtnFace);
  EXPECT_EQ(image.pixel(2, 12), clBlack);  // the marker at m = 2, over the bar
  EXPECT_EQ(image.pixel(3, 12), clLime);   // over the inner frame's left line
  EXPECT_EQ(image.pixel(3, 3), clMedGray);
  EXPECT_EQ(image.pixel(102, 20), clLime);
  EXPECT_EQ(image.pixel(103, 12), clBtnFace);
}

TEST(ChargeCurrentGaugePixels, MarkerAndCaptionFollowTheCapacity) {
  // The marker's column and the caption's Left for a capacity: at the ends of the byte, where
  // capacity x 0.1 x 100 is not a whole number in double precision (3, 6), and where a tenth
  // taken as capacity / 10 would come out a column short (23, 41).
  const struct {
    int capacity;
    int left;
    int m;
  } cases[] = {{0, -8, 2},     {3, 22, 32},    {4, 32, 42},    {6, 52, 62},      {15, 142, 152},
               {20, 192, 202}, {23, 222, 232}, {41, 402, 412}, {255, 2542, 2552}};
  const bool online = false;
  for (const auto& [capacity, left, m] : cases) {
    SCOPED_TRACE(capacity);
    TestView view;
    DeviceState state;
    state.CapacityAh = static_cast<std::uint8_t>(capacity);
    DrawChargeCurrentGauge(state, online, view, kRussian);
    EXPECT_EQ(view.label22Left, left);
    if (m < 206) {
      const QImage& image = view.image(DisplayImage::Image4);
      EXPECT_EQ(image.pixel(m, 4), clBlack);
      EXPECT_EQ(image.pixel(m, 20), clBlack);
      EXPECT_NE(image.pixel(m + 1, 12), clBlack);
    }
  }
}

// ---- Charge level gauge ---------------------------------------------------------------------

struct LevelCase {
  float percent;
  std::vector<Segment> bar;
  const char* text;  // Edit5
};

void PrintTo(const LevelCase& c, std::ostream* os) {
  *os << c.percent << " %";
}

const std::vector<LevelCase> kLevelCases = {
    {0.0F, {{clRed, 4, 3}}, "0 %"},
    {24.0F, {{clRed, 4, 86}}, "24 %"},
    {25.0F, {{clYellow, 4, 89}, {clYellow, 89, 89}}, "25 %"},
    {50.0F, {{clYellow, 4, 89}, {clYellow, 89, 176}}, "50 %"},
    {51.0F, {{clLime, 4, 89}, {clLime, 89, 176}, {clLime, 176, 179}}, "51 %"},
    {57.0F, {{clLime, 4, 89}, {clLime, 89, 176}, {clLime, 176, 200}}, "57 %"},
    {100.0F, {{clLime, 4, 89}, {clLime, 89, 176}, {clLime, 176, 350}}, "100 %"},
    {255.0F, {{clLime, 4, 89}, {clLime, 89, 176}, {clLime, 176, 887}}, "255 %"},
    {-1.0F, {}, "-1 %"},
    {kNaN, {}, "NAN %"},
};

class ChargePercentGauge : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ChargePercentGauge, DrawsTheZoneRectanglesOnlyWhileOnline) {
  const LevelCase& c = GetParam();
  DeviceState state;
  state.ChargePercent = c.percent;
  for (const bool online : {true, false}) {
    SCOPED_TRACE(online ? "online" : "offline");
    const TestView view =
        DrawAfterFullBars(state, online, [](const DeviceState& s, bool o, TestView& v) {
          DrawChargePercentGauge(s, o, v, kRussian);
        });
    const QImage expected =
        ReferenceBarGauge({353, 25}, online ? c.bar : std::vector<Segment>{}, {89, 176});
    EXPECT_EQ(FirstDifference(view.image(DisplayImage::Image5), expected), "");
    EXPECT_EQ(view.edit(DisplayEdit::Edit5), QString::fromUtf8(c.text));
  }
}

INSTANTIATE_TEST_SUITE_P(Display, ChargePercentGauge, ::testing::ValuesIn(kLevelCases));

TEST(ChargePercentGaugePixels, BarEndsAtTrunc3_47PPlus3ForEveryWholeLevel) {
  // trunc(3.47 P + 3) for P = 1 to 100, ten to a line.
  constexpr int kEnds[] = {
      6,   9,   13,  16,  20,  23,  27,  30,  34,  37,   // 1 to 10
      41,  44,  48,  51,  55,  58,  61,  65,  68,  72,   // 11 to 20
      75,  79,  82,  86,  89,  93,  96,  100, 103, 107,  // 21 to 30
      110, 114, 117, 120, 124, 127, 131, 134, 138, 141,  // 31 to 40
      145, 148, 152, 155, 159, 162, 166, 169, 173, 176,  // 41 to 50
      179, 183, 186, 190, 193, 197, 200, 204, 207, 211,  // 51 to 60
      214, 218, 221, 225, 228, 232, 235, 238, 242, 245,  // 61 to 70
      249, 252, 256, 259, 263, 266, 270, 273, 277, 280,  // 71 to 80
      284, 287, 291, 294, 297, 301, 304, 308, 311, 315,  // 81 to 90
      318, 322, 325, 329, 332, 336, 339, 343, 346, 350,  // 91 to 100
  };
  const bool online = true;
  for (int p = 1; p <= 100; ++p) {
    SCOPED_TRACE(p);
    TestView view;
    DeviceState state;
    state.ChargePercent = static_cast<float>(p);
    DrawChargePercentGauge(state, online, view, kRussian);
    const int e = kEnds[p - 1];
    const QRgb color = p < 25 ? clRed : p <= 50 ? clYellow : clLime;
    const QImage& image = view.image(DisplayImage::Image5);
    if (e - 1 != 89 && e - 1 != 176) {  // the ticks stand over the bar
      EXPECT_EQ(image.pixel(e - 1, 12), color);
    }
    EXPECT_NE(image.pixel(e, 12), color);
  }
}

TEST(ChargePercentGaugePixels, LevelZeroCoversOnlyColumn3) {
  TestView view;
  DeviceState state;
  const bool online = true;
  DrawChargePercentGauge(state, online, view, kRussian);
  const QImage& image = view.image(DisplayImage::Image5);
  for (int y = 4; y <= 20; ++y) {
    EXPECT_EQ(image.pixel(3, y), clRed) << y;
    EXPECT_EQ(image.pixel(4, y), clBtnFace) << y;
  }
  EXPECT_EQ(image.pixel(3, 3), clMedGray);
  EXPECT_EQ(image.pixel(3, 21), clMedGray);
}

// ---- Temperature gauge ----------------------------------------------------------------------

struct TemperatureCase {
  float celsius;
  std::vector<Segment> column;  // (top, bottom) rows
  const char* text;             // Edit4, Russian separators
};

void PrintTo(const TemperatureCase& c, std::ostream* os) {
  *os << c.celsius << " C";
}

const std::vector<TemperatureCase> kTemperatureCases = {
    {-56.0F, {}, "-56,0 C"},
    {-55.0F, {{clRed, 94, 94}}, "-55,0 C"},
    {-41.0F, {{clRed, 87, 94}}, "-41,0 C"},
    {-40.0F, {{clYellow, 86, 94}, {clYellow, 86, 86}}, "-40,0 C"},
    {-30.0F, {{clLime, 86, 94}, {clLime, 81, 86}, {clLime, 81, 81}}, "-30,0 C"},
    {25.0F, {{clLime, 86, 94}, {clLime, 81, 86}, {clLime, 54, 81}}, "25,0 C"},
    {59.5F, {{clLime, 86, 94}, {clLime, 81, 86}, {clLime, 36, 81}}, "59,5 C"},
    {60.0F,
     {{clYellow, 86, 94}, {clYellow, 81, 86}, {clYellow, 36, 81}, {clYellow, 36, 36}},
     "60,0 C"},
    {80.0F,
     {{clRed, 86, 94}, {clRed, 81, 86}, {clRed, 36, 81}, {clRed, 26, 36}, {clRed, 26, 26}},
     "80,0 C"},
    {125.0F,
     {{clRed, 86, 94}, {clRed, 81, 86}, {clRed, 36, 81}, {clRed, 26, 36}, {clRed, 4, 26}},
     "125,0 C"},
    {125.5F, {}, "125,5 C"},
    {kNaN, {}, "NAN C"},
};

class TemperatureGauge : public ::testing::TestWithParam<TemperatureCase> {};

TEST_P(TemperatureGauge, DrawsTheColumnOnlyWhileOnlineWithTheSensorBit) {
  const TemperatureCase& c = GetParam();
  struct {
    bool online;
    std::uint8_t bits;
    bool shown;
  } const conditions[] = {
      {true, kBitSensor, true},
      {true, 0xFF, true},
      {true, static_cast<std::uint8_t>(0xFF & ~kBitSensor), false},
      {false, kBitSensor, false},
      {false, 0, false},
  };
  for (const auto& k : conditions) {
    SCOPED_TRACE(std::string(k.online ? "online" : "offline") + ", bits " + std::to_string(k.bits));
    DeviceState state;
    state.Temperature = c.celsius;
    state.StatusBits = k.bits;
    const TestView view = DrawAfterFullBars(
        state, k.online,
        [](const DeviceState& s, bool o, TestView& v) { DrawTemperatureGauge(s, o, v, kRussian); });
    const QImage expected = ReferenceThermometer(k.shown ? c.column : std::vector<Segment>{});
    EXPECT_EQ(FirstDifference(view.image(DisplayImage::Image6), expected), "");
    if (k.shown) {
      EXPECT_EQ(view.edit(DisplayEdit::Edit4), QString::fromUtf8(c.text));
    } else {
      EXPECT_EQ(view.edit(DisplayEdit::Edit4), std::nullopt) << "Edit4 keeps its last text";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Display, TemperatureGauge, ::testing::ValuesIn(kTemperatureCases));

TEST(TemperatureGaugePixels, At25DegreesGreenColumnFromRow54) {
  TestView view;
  DeviceState state;
  state.Temperature = 25.0F;
  state.StatusBits = kBitSensor;
  const bool online = true;
  DrawTemperatureGauge(state, online, view, kRussian);
  const QImage& image = view.image(DisplayImage::Image6);
  EXPECT_EQ(image.pixel(4, 53), clBtnFace);
  EXPECT_EQ(image.pixel(4, 54), clLime);
  EXPECT_EQ(image.pixel(25, 80), clLime);
  EXPECT_EQ(image.pixel(26, 80), clMedGray);
  EXPECT_EQ(image.pixel(25, 81), clBlack);  // tick at -30
  EXPECT_EQ(image.pixel(26, 81), clMedGray);
  EXPECT_EQ(image.pixel(3, 81), clMedGray);
  EXPECT_EQ(image.pixel(4, 36), clBlack);  // tick at 60 over the empty part
  EXPECT_EQ(image.pixel(4, 37), clBtnFace);
  EXPECT_EQ(image.pixel(12, 93), clLime);  // over the inner frame's bottom line
  EXPECT_EQ(image.pixel(12, 94), clBtnFace);
  EXPECT_EQ(image.pixel(12, 96), clMedGray);
}

// ---- The descriptions -----------------------------------------------------------------------

// The picture of one gauge for a reading, online with the sensor bit set.
QImage PictureOf(DisplayImage which, float reading) {
  DeviceState state;
  state.BatteryVoltage = reading;
  state.SupplyVoltage = reading;
  state.ChargePercent = reading;
  state.Temperature = reading;
  state.StatusBits = kBitSensor;
  TestView view;
  DrawBatteryVoltageGauge(state, true, view);
  DrawSupplyVoltageGauge(state, true, view, kRussian);
  DrawChargePercentGauge(state, true, view, kRussian);
  DrawTemperatureGauge(state, true, view, kRussian);
  return view.image(which);
}

// A zone's tick stands where a reading at the zone's bound ends its bar or column: the pixel
// before the tick (towards the scale's start) is drawn and the one past it is not. A bound or an
// end changed alone moves the tick off the place where the colour changes.
TEST(GaugeDescriptions, EachTickStandsWhereAReadingAtItsZonesBoundEnds) {
  const struct {
    const char* gauge;
    DisplayImage image;
    std::span<const Zone> zones;
    bool vertical;  // the thermometer: its column rises from the bottom
  } gauges[] = {
      {"battery voltage", DisplayImage::Image2, kBatteryVoltageGauge.scale.zones, false},
      {"supply voltage", DisplayImage::Image3, kSupplyVoltageGauge.scale.zones, false},
      {"charge level", DisplayImage::Image5, kChargePercentGauge.scale.zones, false},
      {"temperature", DisplayImage::Image6, kTemperatureGauge.scale.zones, true},
  };
  for (const auto& g : gauges) {
    for (const Zone& zone : g.zones.first(g.zones.size() - 1)) {
      SCOPED_TRACE(std::string(g.gauge) + " at " + std::to_string(zone.upTo));
      const QImage picture = PictureOf(g.image, zone.upTo);
      const int middle = g.vertical ? picture.width() / 2 : picture.height() / 2;
      const auto at = [&](int along) {
        return g.vertical ? picture.pixel(middle, along) : picture.pixel(along, middle);
      };
      const int before = g.vertical ? zone.end + 1 : zone.end - 1;
      const int past = g.vertical ? zone.end - 1 : zone.end + 1;
      EXPECT_EQ(at(zone.end), clBlack) << "the tick";
      EXPECT_NE(at(before), clBtnFace) << "the bar stops short of the tick";
      EXPECT_EQ(at(past), clBtnFace) << "the bar goes past the tick";
    }
  }
}

// Each scale caption's text names its reading: "24,5В" is 24.5, "100%" is 100.
TEST(GaugeDescriptions, EachScaleCaptionNamesItsReading) {
  const std::span<const ScaleCaption> scales[] = {
      kBatteryVoltageGauge.captions, kSupplyVoltageGauge.captions, kChargePercentGauge.captions};
  for (const auto& captions : scales) {
    for (const ScaleCaption& caption : captions) {
      const QString text = QString::fromUtf8(caption.text);
      SCOPED_TRACE(text.toStdString());
      qsizetype digits = 0;
      while (digits < text.size() && (text[digits].isDigit() || text[digits] == u',')) {
        ++digits;
      }
      bool ok = false;
      const float named = text.left(digits).replace(u',', u'.').toFloat(&ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(named, caption.reading);
    }
  }
}

// ---- Lamps ----------------------------------------------------------------------------------

// Lamp i is lit (red) or dark (maroon) with a black rim, in the 12 x 12 box at (5, 2 + 16 i), and
// nothing else of Image1 changes.
QImage ReferenceLamps(const QImage& before, std::uint8_t lit) {
  QImage image = before.copy();
  for (int i = 0; i < 7; ++i) {
    const QRgb inside = (lit >> i) & 1 ? clRed : clMaroon;
    for (int y = 0; y < 12; ++y) {
      for (int x = 0; x < 12; ++x) {
        const char letter = kLampArt[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
        if (letter != '.') {
          image.setPixel(5 + x, 2 + 16 * i + y, letter == 'B' ? clBlack : inside);
        }
      }
    }
  }
  return image;
}

struct LampCase {
  std::uint8_t bits;
  bool online;
  std::uint8_t lit;
};

void PrintTo(const LampCase& c, std::ostream* os) {
  *os << "bits " << int{c.bits} << (c.online ? " online" : " offline");
}

const std::vector<LampCase> kLampCases = {
    {0x7F, true, 0x7F}, {0x80, true, 0x00}, {0x05, true, 0x05}, {0xFF, true, 0x7F},
    {0x48, true, 0x48}, {0x7F, false, 0},   {0x80, false, 0},   {0x05, false, 0},
};

class StatusLamps : public ::testing::TestWithParam<LampCase> {};

TEST_P(StatusLamps, LitFromTheStatusBitsOnlyWhileOnline) {
  const LampCase& c = GetParam();
  // A picture from an earlier pass (all lit) and a mark outside the lamps, which must stay.
  QImage image = NewDisplayImage(DisplayImage::Image1);
  const bool online = c.online;
  const bool lit = true;
  DeviceState all;
  all.StatusBits = 0x7F;
  DrawStatusLamps(all, lit, image);
  image.setPixel(22, 1, clYellow);
  const QImage before = image.copy();

  DeviceState state;
  state.StatusBits = c.bits;
  DrawStatusLamps(state, online, image);
  EXPECT_EQ(FirstDifference(image, ReferenceLamps(before, c.lit)), "");
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(image.pixel(11, 8 + 16 * i), (c.lit >> i) & 1 ? clRed : clMaroon) << "lamp " << i;
    EXPECT_EQ(image.pixel(5, 6 + 16 * i), clBlack) << "rim of lamp " << i;
    EXPECT_EQ(qAlpha(image.pixel(4, 8 + 16 * i)), 0) << "left of lamp " << i;
  }
  EXPECT_EQ(image.pixel(22, 1), clYellow);
}

INSTANTIATE_TEST_SUITE_P(Display, StatusLamps, ::testing::ValuesIn(kLampCases));

TEST(StatusLamps, InitialLampsAreSevenDarkCirclesOnATransparentImage) {
  QImage image = NewDisplayImage(DisplayImage::Image1);
  DrawInitialLamps(image);
  const std::vector<std::string>& lamp = kLampArt;
  const std::vector<std::string> art = testing::ArtOf(image);
  ASSERT_EQ(art.size(), 113U);
  for (int y = 0; y < 113; ++y) {
    const int i = (y - 2) / 16;
    const bool lampRow = y >= 2 && i < 7 && y - 2 - 16 * i < 12;
    const std::string inside =
        lampRow ? lamp[static_cast<std::size_t>(y - 2 - 16 * i)] : std::string(12, '.');
    EXPECT_EQ(art[static_cast<std::size_t>(y)], "....." + inside + "........") << "row " << y;
  }
}

}  // namespace
}  // namespace zornik::display
