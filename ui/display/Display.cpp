#include "ui/display/Display.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "ui/display/Canvas.h"
#include "ui/display/Gauges.h"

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

// Where the horizontal bars lie: rows 4 to 20 from column 4 on; a reading's end is its pixels
// past the scale's start, truncated, plus 3.
constexpr int kBarTop = 4;
constexpr int kBarBottom = 21;  // excluded
constexpr int kBarStart = 4;
constexpr int kScaleZero = 3;
// Where the thermometer's column and ticks lie: columns 4 to 25.
constexpr int kColumnLeft = 4;
constexpr int kColumnRight = 26;  // excluded

// A horizontal bar segment Rectangle(a, 4, b, 21), brush and pen of one colour.
void DrawSegment(Canvas& canvas, QRgb color, int a, int b) {
  canvas.SetBrushColor(color);
  canvas.SetPenColor(color);
  canvas.Rectangle(a, kBarTop, b, kBarBottom);
}

// A vertical black tick MoveTo(x, 4), LineTo(x, 21).
void DrawTick(Canvas& canvas, int x) {
  canvas.SetPenColor(clBlack);
  canvas.MoveTo(x, kBarTop);
  canvas.LineTo(x, kBarBottom);
}

// A reading within a bound: strictly, or on the bound when the bound belongs to the range.
bool Holds(Bound bound, bool strictly, bool atIt) {
  return strictly || (bound == Bound::kClosed && atIt);
}

// The zone of `scale` that reading `v` falls in, or none (before the start, past the last zone,
// not a number).
template <typename Unit>
std::optional<std::size_t> ZoneOf(const Scale<Unit>& scale, float v) {
  if (!Holds(scale.fromIs, v > scale.from, v == scale.from)) {
    return std::nullopt;
  }
  for (std::size_t zone = 0; zone < scale.zones.size(); ++zone) {
    const Zone& z = scale.zones[zone];
    if (Holds(z.upToIs, v < z.upTo, v == z.upTo)) {
      return zone;
    }
  }
  return std::nullopt;
}

// The zone `zone` of `zones` up to `end`, from `start`: the zones before it whole, then its own,
// each drawn by `segment(color, a, b)` in its colour.
template <typename Segment>
void DrawZones(std::span<const Zone> zones, std::size_t zone, int start, int end, Segment segment) {
  const QRgb color = zones[zone].color;
  int from = start;
  for (const Zone& before : zones.first(zone)) {
    segment(color, from, before.end);
    from = before.end;
  }
  segment(color, from, end);
}

// The ends of every zone but the last.
std::span<const Zone> Ticked(std::span<const Zone> zones) {
  return zones.first(zones.size() - 1);
}

template <typename Unit>
void DrawBar(Canvas& canvas, const BarGauge<Unit>& gauge, float v) {
  const Scale<Unit>& scale = gauge.scale;
  const auto segment = [&canvas](QRgb color, int a, int b) { DrawSegment(canvas, color, a, b); };
  if (const std::optional<std::size_t> zone = ZoneOf(scale, v)) {
    const Unit past = static_cast<Unit>(v) - static_cast<Unit>(scale.from);
    const int end = Pixel(static_cast<double>(past * scale.perUnit)) + kScaleZero;
    DrawZones(scale.zones, *zone, kBarStart, end, segment);
  } else if (v > scale.zones.back().upTo) {
    DrawZones(scale.zones, scale.zones.size() - 1, kBarStart, scale.zones.back().end, segment);
  }
}

template <typename Unit>
void DrawBarGauge(const BarGauge<Unit>& gauge, const DeviceState& state, bool online,
                  DisplayView& view, const NumberSeparators& separators) {
  const float v = state.*gauge.value;
  QImage& image = view.Image(gauge.image);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online) {
    DrawBar(canvas, gauge, v);
  }
  view.SetEditText(gauge.readout.edit, gauge.readout.text(v, separators));
  for (const Zone& zone : Ticked(gauge.scale.zones)) {
    DrawTick(canvas, zone.end);
  }
}

}  // namespace

void DrawBatteryVoltageGauge(const DeviceState& state, bool online, DisplayView& view) {
  DrawBarGauge(kBatteryVoltageGauge, state, online, view, NumberSeparators{});
}

void DrawSupplyVoltageGauge(const DeviceState& state, bool online, DisplayView& view,
                            const NumberSeparators& separators) {
  DrawBarGauge(kSupplyVoltageGauge, state, online, view, separators);
}

void DrawChargeCurrentGauge(const DeviceState& state, bool online, DisplayView& view,
                            const NumberSeparators& separators) {
  const CurrentGauge& g = kChargeCurrentGauge;
  const float current = state.*g.value;
  const double i = static_cast<double>(current);
  const double n = state.*g.capacity * g.nominalPerAh;  // nominal charge current, A
  const double marker = n * g.perUnit + g.markerShift + kScaleZero;
  const int m = Pixel(marker);
  const QString text = g.readout.text(current, separators);
  QImage& image = view.Image(g.image);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online) {
    const auto end = [&g, i] { return Pixel(i * g.perUnit) + kScaleZero; };
    // Each row on its own: the first and the last both hold when n > fullScale and
    // fullScale < I <= n.
    if (i > 0 && i <= n) {
      DrawSegment(canvas, g.color, kBarStart, end());
    }
    if (i > n && i <= g.fullScale) {
      DrawSegment(canvas, g.color, kBarStart, m);
      DrawSegment(canvas, g.color, m, end());
    }
    if (i > g.fullScale) {
      DrawSegment(canvas, g.color, kBarStart, m);
      DrawSegment(canvas, g.color, m, g.fullScaleEnd);
    }
  }
  view.SetEditText(g.readout.edit, text);
  DrawTick(canvas, m);
  view.SetCurrentMarker(NominalCurrentCaption(n, separators), Pixel(marker + g.captionShift));
}

void DrawChargePercentGauge(const DeviceState& state, bool online, DisplayView& view,
                            const NumberSeparators& separators) {
  DrawBarGauge(kChargePercentGauge, state, online, view, separators);
}

void DrawTemperatureGauge(const DeviceState& state, bool online, DisplayView& view,
                          const NumberSeparators& separators) {
  const ColumnGauge& g = kTemperatureGauge;
  const Scale<float>& scale = g.scale;
  const float t = state.*g.value;
  QImage& image = view.Image(g.image);
  Canvas canvas(image);
  DrawFrames(canvas, image.size());
  if (online && (state.StatusBits & g.needs) != 0) {
    if (const std::optional<std::size_t> zone = ZoneOf(scale, t)) {
      const double past = static_cast<double>(t) - static_cast<double>(scale.from);
      const float h = static_cast<float>(past * static_cast<double>(scale.perUnit));
      const int top = Pixel(g.bottom - static_cast<double>(h));
      DrawZones(scale.zones, *zone, g.bottom, top, [&canvas](QRgb color, int a, int b) {
        canvas.SetBrushColor(color);
        canvas.SetPenColor(color);
        canvas.Rectangle(kColumnLeft, b, kColumnRight, a);
      });
    }
    view.SetEditText(g.readout.edit, g.readout.text(t, separators));
  }
  canvas.SetPenColor(clBlack);
  for (const Zone& zone : Ticked(scale.zones)) {
    canvas.MoveTo(kColumnLeft, zone.end);
    canvas.LineTo(kColumnRight, zone.end);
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

void DrawStatusLamps(const DeviceState& state, bool online, QImage& image1) {
  DrawLamps(image1, online ? state.StatusBits : std::uint8_t{0});
}

void RefreshDisplay(const SharedDeviceState& device, const std::atomic<bool>& online,
                    DisplayView& view) {
  RefreshDisplay(device, online, view, NumberSeparators::System());
}

bool PictureInputs::Same(const PictureInputs& other) const {
  return Online == other.Online && SameBits(State, other.State);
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

// One gauge of a pass with Online as read for it: its picture drawn unless the view still shows
// what these inputs draw. `draw(online, view)` runs the gauge routine.
template <typename Draw>
void Gauge(DisplayImage image, const DeviceState& state, bool online, DisplayView& view,
           Draw draw) {
  if (view.PictureUnchanged(image, {state, online})) {
    TextsOnly texts(view);
    draw(online, texts);
  } else {
    draw(online, view);
  }
}

}  // namespace

void RefreshDisplay(const SharedDeviceState& device, const std::atomic<bool>& online,
                    DisplayView& view, const NumberSeparators& separators) {
  const DeviceState state = device.Copy();  // the one copy of this pass
  const NumberSeparators& sep = separators;
  // Online is read anew for each gauge and for the lamps.
  Gauge(DisplayImage::Image3, state, online.load(), view,
        [&](bool up, DisplayView& v) { DrawSupplyVoltageGauge(state, up, v, sep); });
  Gauge(DisplayImage::Image2, state, online.load(), view,
        [&](bool up, DisplayView& v) { DrawBatteryVoltageGauge(state, up, v); });
  Gauge(DisplayImage::Image4, state, online.load(), view,
        [&](bool up, DisplayView& v) { DrawChargeCurrentGauge(state, up, v, sep); });
  Gauge(DisplayImage::Image5, state, online.load(), view,
        [&](bool up, DisplayView& v) { DrawChargePercentGauge(state, up, v, sep); });
  Gauge(DisplayImage::Image6, state, online.load(), view,
        [&](bool up, DisplayView& v) { DrawTemperatureGauge(state, up, v, sep); });
  view.SetEditText(DisplayEdit::Edit6, CapacityText(state.CapacityAh));
  view.SetEditText(DisplayEdit::Edit7, ThresholdText(state.LowBatteryThreshold, separators));
  view.SelectOption(DisplayOption::BatteryPolicy, std::min<int>(state.BatteryPolicy, 1));
  view.SelectOption(DisplayOption::Backlight, std::min<int>(state.BacklightMode, 1));
  view.SelectOption(DisplayOption::Buzzer, std::min<int>(state.BuzzerMode, 1));
  Gauge(DisplayImage::Image1, state, online.load(), view, [&](bool up, DisplayView& v) {
    DrawStatusLamps(state, up, v.Image(DisplayImage::Image1));
  });
  view.PicturesChanged();
}

}  // namespace zornik::display
