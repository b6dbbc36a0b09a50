// The five gauges of the status page, each one constant description: the reading it shows, its
// picture, its readout, its zones or rows, its ticks and the captions under its scale with the
// readings they name. The gauge routines (Display.cpp) draw from these descriptions; the main
// window takes its scale captions and the look its tightest captions from them.
//
// Every bar and column is drawn on a picture framed by Rectangle(0, 0, w, h) and
// Rectangle(3, 3, w - 3, h - 3); the horizontal bars span rows 4 to 20 and begin at column 4, and
// a reading's end is trunc(its pixels past the scale's start) + 3, on the inner frame's left line
// for a reading at the start.
#pragma once

#include <QRgb>
#include <QString>

#include <cstdint>
#include <limits>
#include <span>

#include "protocol/DeviceState.h"
#include "ui/display/Canvas.h"
#include "ui/display/Display.h"
#include "ui/display/NumberText.h"

namespace zornik::display {

// Whether a bound belongs to the range it ends.
enum class Bound : bool { kOpen, kClosed };

// A caption under a gauge's scale and the reading it names.
struct ScaleCaption {
  float reading;
  const char* text;  // UTF-8
};

// A zone of a scale: the readings past the zone before it (past the scale's start for the first)
// up to `upTo`, drawn in `color`. Drawn whole, its segment ends at `end` (a column of a bar, a row
// of the thermometer), where a tick marks it; the last zone has no tick.
struct Zone {
  float upTo;
  Bound upToIs;
  QRgb color;
  int end;
};

// The end of a last zone that no reading is drawn past: it is never drawn whole.
inline constexpr int kNeverWhole = -1;

// A scale: where it starts, its pixels per unit of the reading (computed in `Unit`: double, or
// float for a single-precision constant whose product is rounded to single precision) and its
// zones. A reading before the start, past the last zone or not a number is in no zone.
template <typename Unit>
struct Scale {
  float from;
  Bound fromIs;
  Unit perUnit;
  std::span<const Zone> zones;
};

// The edit box that shows a reading, and the reading's text.
struct Readout {
  DisplayEdit edit;
  QString (*text)(float reading, const NumberSeparators& separators);
};

// A horizontal bar in the colour of its reading's zone: the zones before it whole and its own up
// to the reading's end; a reading past the last zone draws every zone whole in the last zone's
// colour (the full-scale bar). A tick marks the end of every zone but the last. The readout is
// written whether online or not.
template <typename Unit>
struct BarGauge {
  float DeviceState::*value;
  DisplayImage image;
  Readout readout;
  Scale<Unit> scale;
  std::span<const ScaleCaption> captions;  // left to right
};

// A thermometer: a column rising from row `bottom`, drawn only while the status bit `needs` is
// set, in the colour of its reading's zone: the zones below it whole and its own up to row
// trunc(bottom - h), h = (reading - from) x perUnit rounded to single precision. Nothing is drawn
// past the last zone. A tick (columns 4 to 25) marks the end of every zone but the last. The
// readout is written only when the column could be drawn (online with the bit set).
struct ColumnGauge {
  float DeviceState::*value;
  DisplayImage image;
  Readout readout;
  std::uint8_t needs;
  int bottom;
  Scale<float> scale;
};

// The charge current bar, always in `color`, with a marker at the nominal charge current
// n = capacity x nominalPerAh. Its columns: the reading I ends at e = trunc(I x perUnit) + 3, the
// marker stands at m = trunc(n x perUnit + markerShift + 3), and its caption at
// trunc(n x perUnit + markerShift + 3 + captionShift) in the coordinates of the group box. Three
// rows, each tested on its own (the first and the last both hold when fullScale < I <= n):
//   0 < I <= n:          (4, e)
//   n < I <= fullScale:  (4, m), (m, e)
//   I > fullScale:       (4, m), (m, fullScaleEnd)
// The readout, the marker and its caption are written whether online or not.
struct CurrentGauge {
  float DeviceState::*value;
  std::uint8_t DeviceState::*capacity;
  DisplayImage image;
  Readout readout;
  QRgb color;
  double perUnit;
  double nominalPerAh;
  double markerShift;
  double captionShift;
  double fullScale;
  int fullScaleEnd;
};

// ---- The descriptions -------------------------------------------------------------------------

inline constexpr Zone kBatteryVoltageZones[] = {{22.0F, Bound::kClosed, clRed, 59},
                                                {24.5F, Bound::kClosed, clYellow, 94},
                                                {30.0F, Bound::kClosed, clLime, 171},
                                                {32.0F, Bound::kClosed, clRed, 198}};
inline constexpr ScaleCaption kBatteryVoltageCaptions[] = {
    {18.0F, "18В"}, {22.0F, "22В"}, {24.5F, "24,5В"}, {30.0F, "30В"}};
// Image2 and Edit1, from 18 V at 14 columns per volt. Edit1 is printf style ("%.3f" cut) whatever
// the regional settings: it takes no separators.
inline constexpr BarGauge<double> kBatteryVoltageGauge{
    &DeviceState::BatteryVoltage,
    DisplayImage::Image2,
    {DisplayEdit::Edit1,
     [](float volts, const NumberSeparators&) { return BatteryVoltageText(volts); }},
    {18.0F, Bound::kOpen, 14.0, kBatteryVoltageZones},
    kBatteryVoltageCaptions};

inline constexpr Zone kSupplyVoltageZones[] = {{20.0F, Bound::kClosed, clRed, 35},
                                               {22.0F, Bound::kClosed, clYellow, 68},
                                               {26.0F, Bound::kClosed, clLime, 133},
                                               {28.0F, Bound::kClosed, clYellow, 166},
                                               {30.0F, Bound::kClosed, clRed, 198}};
inline constexpr ScaleCaption kSupplyVoltageCaptions[] = {
    {18.0F, "18В"}, {20.0F, "20В"}, {22.0F, "22В"}, {26.0F, "26В"}, {28.0F, "28В"}};
// Image3 and Edit2, from 18 V at 16.34 columns per volt.
inline constexpr BarGauge<double> kSupplyVoltageGauge{
    &DeviceState::SupplyVoltage,
    DisplayImage::Image3,
    {DisplayEdit::Edit2, SupplyVoltageText},
    {18.0F, Bound::kOpen, 16.34, kSupplyVoltageZones},
    kSupplyVoltageCaptions};

// Image4, Edit3 and the marker caption Label22: 100 columns per ampere, the marker at a tenth of
// the capacity in amperes, a full-scale bar from 2 A on. Edit3 is printf style, like Edit1.
inline constexpr CurrentGauge kChargeCurrentGauge{
    .value = &DeviceState::ChargeCurrent,
    .capacity = &DeviceState::CapacityAh,
    .image = DisplayImage::Image4,
    .readout = {DisplayEdit::Edit3,
                [](float amperes, const NumberSeparators&) { return ChargeCurrentText(amperes); }},
    .color = clLime,
    .perUnit = 100.0,
    .nominalPerAh = 0.1,
    .markerShift = -1.0,
    .captionShift = -10.0,
    .fullScale = 2.0,
    .fullScaleEnd = 202};

// The levels are closed below and open above but for the middle zone, which holds 50 %; the last
// zone has no upper bound, and the bar follows the level past 100 % (clipped at the picture's
// edge).
inline constexpr Zone kChargePercentZones[] = {
    {25.0F, Bound::kOpen, clRed, 89},
    {50.0F, Bound::kClosed, clYellow, 176},
    {std::numeric_limits<float>::infinity(), Bound::kClosed, clLime, kNeverWhole}};
inline constexpr ScaleCaption kChargePercentCaptions[] = {
    {0.0F, "0%"}, {25.0F, "25%"}, {50.0F, "50%"}, {100.0F, "100%"}};
// Image5 and Edit5, from 0 % at 3.47 columns per percent (a single-precision constant).
inline constexpr BarGauge<float> kChargePercentGauge{
    &DeviceState::ChargePercent,
    DisplayImage::Image5,
    {DisplayEdit::Edit5, ChargePercentText},
    {0.0F, Bound::kClosed, 3.47F, kChargePercentZones},
    kChargePercentCaptions};

// The temperatures are closed below and open above but for the top of the scale.
inline constexpr Zone kTemperatureZones[] = {
    {-40.0F, Bound::kOpen, clRed, 86},
    {-30.0F, Bound::kOpen, clYellow, 81},
    {60.0F, Bound::kOpen, clLime, 36},
    {80.0F, Bound::kOpen, clYellow, 26},
    {kTemperatureRange.highest, Bound::kClosed, clRed, kNeverWhole}};
// Image6 and Edit4 (sensor bit set): the device's temperature range, its lowest on row 94, half a
// row per degree (a single-precision constant), so that the highest reaches row 4.
inline constexpr ColumnGauge kTemperatureGauge{
    .value = &DeviceState::Temperature,
    .image = DisplayImage::Image6,
    .readout = {DisplayEdit::Edit4, TemperatureText},
    .needs = kBitSensor,
    .bottom = 94,
    .scale = {kTemperatureRange.lowest, Bound::kClosed, 0.5F, kTemperatureZones}};

}  // namespace zornik::display
