#include "ui/display/Display.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <utility>

#include "ui/display/Canvas.h"

namespace zornik::display {

QSize DisplayImageSize(DisplayImage image) {
  switch (image) {
    case DisplayImage::Image1:
      return {25, 113};
    case DisplayImage::Image2:
    case DisplayImage::Image3:
      return {202, 25};
    case DisplayImage::Image4:
      return {206, 25};
    case DisplayImage::Image5:
      return {353, 25};
    case DisplayImage::Image6:
      return {30, 97};
  }
  return {};
}

QImage NewDisplayImage(DisplayImage image) {
  QImage result(DisplayImageSize(image), QImage::Format_ARGB32);
  result.fill(Qt::transparent);
  return result;
}

namespace {

// A pixel position from a floating-point value: truncated toward zero. The value is held within
// a range far beyond every image first, so that no conversion can overflow; drawing clips anyway.
int Pixel(double value) {
  constexpr double kLimit = 1 << 20;
  if (std::isnan(value)) {
    return 0;
  }
  return static_cast<int>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// The double grey frame: outer Rectangle(0, 0, w, h), inner Rectangle(3, 3, w - 3, h - 3).
void DrawFrames(Canvas& canvas, QSize size) {
  canvas.SetBrushColor(clBtnFace);
  canvas.SetPenColor(clMedGray);
  canvas.Rectangle(0, 0, size.width(), size.height());
  canvas.Rectangle(3, 3, size.width() - 3, size.height() - 3);
}

// A horizontal bar segment Rectangle(a, 4, b, 21), brush and pen of one colour.
void DrawSegment(Canvas& canvas, QRgb color, int a, int b) {
  canvas.SetBrushColor(color);
  canvas.SetPenColor(color);
  canvas.Rectangle(a, 4, b, 21);
}

// Horizontal bar segments, each drawn with DrawSegment.
void DrawBar(Canvas& canvas, QRgb color, std::initializer_list<std::pair<int, int>> segments) {
  for (const auto& [a, b] : segments) {
    DrawSegment(canvas, color, a, b);
  }
}

// A vertical black tick MoveTo(x, 4), LineTo(x, 21).
void DrawTick(Canvas& canvas, int x) {
  canvas.SetPenColor(clBlack);
  canvas.MoveTo(x, 4);
  canvas.LineTo(x, 21);
}

void DrawTicks(Canvas& canvas, std::initializer_list<int> xs) {
  for (const int x : xs) {
    DrawTick(canvas, x);
  }
}

// A zone of a voltage scale: the values above the zone before it, up to `upTo` volts, drawn in
// `color` from the end of the zone before it (pixel 4 for the first) to pixel `end`.
struct VoltageZone {
  float upTo;
  QRgb color;
  int end;
};

// A voltage gauge: its value, picture, readout and scale. No bar at or below `scaleFrom` volts; a
// value in a zone draws the zones before it whole and its own up to pixel
// (v - scaleFrom) x pixelsPerVolt + 3, all in its zone's colour; a value above the last zone draws
// every zone whole in the last zone's colour. A tick marks the end of every zone but the last.
struct VoltageGauge {
  float DeviceState::*value;
  DisplayImage image;
  DisplayEdit edit;
  QString (*text)(float volts, const NumberSeparators& separators);
  float scaleFrom;
  double pixelsPerVolt;
  std::span<const VoltageZone> zones;
};

constexpr VoltageZone kBatteryZones[] = {
    {22.0F, clRed, 59}, {24.5F, clYellow, 94}, {30.0F, clLime, 171}, {32.0F, clRed, 198}};
// Edit1 is printf style ("%.3f" cut) whatever the regional settings: it takes no separators.
constexpr VoltageGauge kBatteryGauge{
    &DeviceState::BatteryVoltage,
    DisplayImage::Image2,
    DisplayEdit::Edit1,
    [](float volts, const NumberSeparators&) { return BatteryVoltageText(volts); },
    18.0F,
    14.0,
    kBatteryZones};

constexpr VoltageZone kSupplyZones[] = {{20.0F, clRed, 35},
                                        {22.0F, clYellow, 68},
                                        {26.0F, clLime, 133},
                                        {28.0F, clYellow, 166},
                                        {30.0F, clRed, 198}};
constexpr VoltageGauge kSupplyGauge{&DeviceState::SupplyVoltage,
                                    DisplayImage::Image3,
                                    DisplayEdit::Edit2,
                                    SupplyVoltageText,
                                    18.0F,
                                    16.34,
                                    kSupplyZones};

// The bar of zone `zone` ending at pixel `end`: the zones before it whole, all in its colour.
void DrawZones(Canvas& canvas, std::span<const VoltageZone> zones, std::size_t zone, int end) {
  const QRgb color = zones[zone].color;
  int from = 4;
  for (const VoltageZone& before : zones.first(zone)) {
    DrawSegment(canvas, color, from, before.end);
    from = before.end;
  }
  DrawSegment(canvas, color, from, end);
}

// Not-a-number draws no bar: it is in no zone and not above the last.
void DrawVoltageBar(Canvas& canvas, const VoltageGauge& gauge, float v) {
  if (v <= gauge.scaleFrom) {
    return;
  }
  for (std::size_t zone = 0; zone < gauge.zones.size(); ++zone) {
    if (v <= gauge.zones[zone].upTo) {
      const double volts = static_cast<double>(v) - static_cast<double>(gauge.scaleFrom);
      DrawZones(canvas, gauge.zones, zone, Pixel(volts * gauge.pixelsPerVolt) + 3);
      return;
    }
  }
  if (v > gauge.zones.back().upTo) {
    DrawZones(canvas, gauge.zones, gauge.zones.size() - 1, gauge.zones.back().end);
  }
}

void DrawVoltageGauge(const VoltageGauge& gauge, const DeviceState& state,
                      const std::atomic<bool>& online, DisplayView& view,
                      const NumberSeparators& separators) {
  const float v = state.*gauge.value;
  QImage& image = view.Image(gauge.image);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online.load()) {
    DrawVoltageBar(canvas, gauge, v);
  }
  view.SetEditText(gauge.edit, gauge.text(v, separators));
  for (const VoltageZone& zone : gauge.zones.first(gauge.zones.size() - 1)) {
    DrawTick(canvas, zone.end);
  }
}

}  // namespace

void DrawBatteryVoltageGauge(const DeviceState& state, const std::atomic<bool>& online,
                             DisplayView& view) {
  DrawVoltageGauge(kBatteryGauge, state, online, view, NumberSeparators{});
}

void DrawSupplyVoltageGauge(const DeviceState& state, const std::atomic<bool>& online,
                            DisplayView& view, const NumberSeparators& separators) {
  DrawVoltageGauge(kSupplyGauge, state, online, view, separators);
}

void DrawChargeCurrentGauge(const DeviceState& state, const std::atomic<bool>& online,
                            DisplayView& view, const NumberSeparators& separators) {
  const float current = state.ChargeCurrent;
  const double i = static_cast<double>(current);
  const double n = state.CapacityAh * 0.1;  // nominal charge current, A
  const int m = Pixel(n * 100 - 1 + 3);     // marker: 10 x CapacityAh + 2
  const QString text = ChargeCurrentText(current);
  QImage& image = view.Image(DisplayImage::Image4);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online.load()) {
    const auto end = [i] { return Pixel(i * 100) + 3; };
    // Each row on its own: rows 1 and 3 both hold when n > 2 and 2 < I <= n.
    if (i > 0 && i <= n) {
      DrawBar(canvas, clLime, {{4, end()}});
    }
    if (i > n && i <= 2) {
      DrawBar(canvas, clLime, {{4, m}, {m, end()}});
    }
    if (i > 2) {
      DrawBar(canvas, clLime, {{4, m}, {m, 202}});
    }
  }
  view.SetEditText(DisplayEdit::Edit3, text);
  canvas.SetPenColor(clBlack);
  canvas.MoveTo(m, 4);
  canvas.LineTo(m, 21);
  view.SetCurrentMarker(NominalCurrentCaption(n, separators), Pixel(n * 100 - 1 + 3 - 10));
}

void DrawChargePercentGauge(const DeviceState& state, const std::atomic<bool>& online,
                            DisplayView& view, const NumberSeparators& separators) {
  const float p = state.ChargePercent;
  QImage& image = view.Image(DisplayImage::Image5);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online.load()) {
    const auto end = [p] {
      const float s = 3.47F * p;  // rounded to single precision
      return Pixel(static_cast<double>(s) + 3);
    };
    if (p < 0) {
      // no bar
    } else if (p < 25) {
      DrawBar(canvas, clRed, {{4, end()}});
    } else if (p <= 50) {
      DrawBar(canvas, clYellow, {{4, 89}, {89, end()}});
    } else if (p > 50) {
      DrawBar(canvas, clLime, {{4, 89}, {89, 176}, {176, end()}});
    }
  }
  view.SetEditText(DisplayEdit::Edit5, ChargePercentText(p, separators));
  DrawTicks(canvas, {89, 176});
}

void DrawTemperatureGauge(const DeviceState& state, const std::atomic<bool>& online,
                          DisplayView& view, const NumberSeparators& separators) {
  const float t = state.Temperature;
  QImage& image = view.Image(DisplayImage::Image6);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online.load() && (state.StatusBits & kBitSensor) != 0) {
    const auto column = [&canvas](QRgb color, std::initializer_list<std::pair<int, int>> rows) {
      for (const auto& [top, bottom] : rows) {
        canvas.SetBrushColor(color);
        canvas.SetPenColor(color);
        canvas.Rectangle(4, top, 26, bottom);
      }
    };
    const auto top = [t] {
      constexpr float k = 0.5F;  // pixels per degree
      const float h = static_cast<float>((static_cast<double>(t) + 55) * k);
      return Pixel(94 - static_cast<double>(h));
    };
    if (t < -55.0F) {
      // no column
    } else if (t < -40.0F) {
      column(clRed, {{top(), 94}});
    } else if (t < -30.0F) {
      column(clYellow, {{86, 94}, {top(), 86}});
    } else if (t < 60.0F) {
      column(clLime, {{86, 94}, {81, 86}, {top(), 81}});
    } else if (t < 80.0F) {
      column(clYellow, {{86, 94}, {81, 86}, {36, 81}, {top(), 36}});
    } else if (t <= 125.0F) {
      column(clRed, {{86, 94}, {81, 86}, {36, 81}, {26, 36}, {top(), 26}});
    }
    view.SetEditText(DisplayEdit::Edit4, TemperatureText(t, separators));
  }
  canvas.SetPenColor(clBlack);
  for (const int y : {86, 81, 36, 26}) {
    canvas.MoveTo(4, y);
    canvas.LineTo(26, y);
  }
}

namespace {

// Lamp i red when bit i of `lit` is set, maroon otherwise; the pen stays the default black.
void DrawLamps(QImage& image1, std::uint8_t lit) {
  Canvas canvas(image1);
  for (int i = 0; i < kLampCount; ++i) {
    canvas.SetBrushColor(((lit >> i) & 1) != 0 ? clRed : clMaroon);
    canvas.Ellipse(5, 2 + 16 * i, 17, 14 + 16 * i);
  }
}

}  // namespace

void DrawInitialLamps(QImage& image1) {
  DrawLamps(image1, 0);
}

void DrawStatusLamps(const DeviceState& state, const std::atomic<bool>& online, QImage& image1) {
  DrawLamps(image1, online.load() ? state.StatusBits : std::uint8_t{0});
}

void RefreshDisplay(const SharedDeviceState& device, const std::atomic<bool>& online,
                    DisplayView& view) {
  RefreshDisplay(device, online, view, NumberSeparators::System());
}

bool PictureInputs::Same(const PictureInputs& other) const {
  const auto bits = [](float f) { return std::bit_cast<std::uint32_t>(f); };
  const DeviceState& a = State;
  const DeviceState& b = other.State;
  return Online == other.Online && bits(a.BatteryVoltage) == bits(b.BatteryVoltage) &&
         bits(a.SupplyVoltage) == bits(b.SupplyVoltage) &&
         bits(a.ChargeCurrent) == bits(b.ChargeCurrent) &&
         bits(a.ChargePercent) == bits(b.ChargePercent) &&
         bits(a.Temperature) == bits(b.Temperature) && a.CapacityAh == b.CapacityAh &&
         a.BatteryPolicy == b.BatteryPolicy && a.BacklightMode == b.BacklightMode &&
         a.BuzzerMode == b.BuzzerMode &&
         bits(a.LowBatteryThreshold) == bits(b.LowBatteryThreshold) && a.StatusBits == b.StatusBits;
}

namespace {

// The view for a gauge whose picture is left alone: its texts go to the window, its drawing to an
// empty picture (the canvas clips everything away).
class TextsOnly : public DisplayView {
 public:
  explicit TextsOnly(DisplayView& view) : view_(view) {}
  QImage& Image(DisplayImage /*image*/) override { return none_; }
  void SetEditText(DisplayEdit edit, const QString& text) override {
    view_.SetEditText(edit, text);
  }
  void SetCurrentMarker(const QString& caption, int left) override {
    view_.SetCurrentMarker(caption, left);
  }
  void SelectOption(DisplayOption option, int index) override { view_.SelectOption(option, index); }
  void PicturesChanged() override {}

 private:
  DisplayView& view_;
  QImage none_;
};

// One gauge of a pass: Online read once for it, and its picture drawn unless the view still shows
// what these inputs draw. `draw(online, view)` runs the gauge routine.
template <typename Draw>
void Gauge(DisplayImage image, const DeviceState& state, const std::atomic<bool>& online,
           DisplayView& view, Draw draw) {
  const bool up = online.load();
  const std::atomic<bool> seen{up};
  if (view.PictureUnchanged(image, {state, up})) {
    TextsOnly texts(view);
    draw(seen, texts);
  } else {
    draw(seen, view);
  }
}

}  // namespace

void RefreshDisplay(const SharedDeviceState& device, const std::atomic<bool>& online,
                    DisplayView& view, const NumberSeparators& separators) {
  const DeviceState state = device.Copy();  // the one copy of this pass
  const NumberSeparators& sep = separators;
  Gauge(DisplayImage::Image3, state, online, view,
        [&](const auto& up, DisplayView& v) { DrawSupplyVoltageGauge(state, up, v, sep); });
  Gauge(DisplayImage::Image2, state, online, view,
        [&](const auto& up, DisplayView& v) { DrawBatteryVoltageGauge(state, up, v); });
  Gauge(DisplayImage::Image4, state, online, view,
        [&](const auto& up, DisplayView& v) { DrawChargeCurrentGauge(state, up, v, sep); });
  Gauge(DisplayImage::Image5, state, online, view,
        [&](const auto& up, DisplayView& v) { DrawChargePercentGauge(state, up, v, sep); });
  Gauge(DisplayImage::Image6, state, online, view,
        [&](const auto& up, DisplayView& v) { DrawTemperatureGauge(state, up, v, sep); });
  view.SetEditText(DisplayEdit::Edit6, CapacityText(state.CapacityAh));
  view.SetEditText(DisplayEdit::Edit7, ThresholdText(state.LowBatteryThreshold, separators));
  view.SelectOption(DisplayOption::BatteryPolicy, std::min<int>(state.BatteryPolicy, 1));
  view.SelectOption(DisplayOption::Backlight, std::min<int>(state.BacklightMode, 1));
  view.SelectOption(DisplayOption::Buzzer, std::min<int>(state.BuzzerMode, 1));
  Gauge(DisplayImage::Image1, state, online, view, [&](const auto& up, DisplayView& v) {
    DrawStatusLamps(state, up, v.Image(DisplayImage::Image1));
  });
  view.PicturesChanged();
}

}  // namespace zornik::display
