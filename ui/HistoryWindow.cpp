/*
 * Draws recorded readings as stacked strips over one time axis, and lets the user zoom, pan, pick
 * a device, follow the present and save CSV or PNG. A range change in the plot goes through
 * RangeChanged to Ask, which leaves a request for the reader thread. ReadLoop reads it without
 * holding mutex_ and queues Show back to the user-interface thread, which gives the plot its data.
 * Painting turns that data into pixel columns, which the cursor's texts read afterwards. The
 * request slot and the read hook are shared under mutex_; widgets belong to the user-interface
 * thread.
 */
#include "ui/HistoryWindow.h"

#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <span>
#include <utility>

#include "journal/EventJournal.h"
#include "monitor/MonitorEngine.h"
#include "protocol/DeviceState.h"
#include "recording/EventRecorder.h"
#include "ui/display/Gauges.h"

namespace zornik::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;
// The shortest range, one minute. SetRange, ZoomAt and Fit all hold to it, which also keeps the
// span that the drawing code divides by above zero.
constexpr std::int64_t kMinSpanMs = 60'000;
// 732 days, two leap years. Multiplied by a pixel offset, as in TimeAt and PanBy, such a span
// still fits easily in 64 bits.
constexpr std::int64_t kMaxSpanMs = 2 * 366 * kDayMs;

// The plot's margins: the values' labels on the left, the event marks above, the time below.
constexpr int kLeft = 64;
constexpr int kRight = 8;
// The event triangles are drawn in this band, from y = 2 down to kTop - 3, and EventTextAt looks
// for the mouse here.
constexpr int kTop = 14;
constexpr int kBottom = 20;
constexpr int kStripGap = 4;

// A strip: its title and unit, the decimals of its values, the least span its height covers,
// and the gauge's zones (ui/display/Gauges.h) as light bands behind the line, the last zone's
// colour going on past its bound as the gauge's full-scale bar does.
struct StripLook {
  const char* Title;
  const char* Unit;
  int Decimals;
  float MinSpan;  // the strip's height covers at least this much
  // The bounds must rise from zone to zone: painting starts each band where the one before it
  // ended. The span does not own the zones, so they must outlive it; those used here are
  // constants.
  std::span<const display::Zone> Zones;
};

// The charge current gauge has one colour and no zones.
constexpr display::Zone kChargeCurrentZones[] = {
    {std::numeric_limits<float>::infinity(), display::Bound::kClosed,
     display::kChargeCurrentGauge.color, display::kNeverWhole}};

// Indexed by series number, so the rows must stand in the same order as the values in samples,
// minutes and columns. The CSV column names in WriteHistoryCsv follow that order too.
const std::array<StripLook, kHistorySeriesCount>& Looks() {
  static const std::array<StripLook, kHistorySeriesCount> looks{{
      {"Напряжение АКБ", "В", 2, 1.0F, display::kBatteryVoltageZones},
      {"Напряжение питания", "В", 2, 1.0F, display::kSupplyVoltageZones},
      {"Ток заряда", "А", 2, 0.5F, kChargeCurrentZones},
      {"Заряд АКБ", "%", 0, 10.0F, display::kChargePercentZones},
      {"Температура", "°C", 1, 5.0F, display::kTemperatureZones},
  }};
  return looks;
}

QString ValueText(int series, float v) {
  const StripLook& look = Looks()[static_cast<std::size_t>(series)];
  // QString::number is the same whatever the regional settings: a point, no group separators.
  return QString::number(static_cast<double>(v), 'f', look.Decimals) + QStringLiteral(" ") +
         QString::fromUtf8(look.Unit);
}

QDateTime Local(std::int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs);
}

QColor MarkColor(const EventRecord& record) {
  // A record of group kOther leaves the switch and gets the green below, as would a group added
  // later without a case.
  switch (GroupOf(record.Event)) {
    case EventGroup::kAlarm:
      return QColor(200, 0, 0);
    case EventGroup::kLink:
      return QColor(110, 110, 110);
    case EventGroup::kSetting:
      return QColor(0, 90, 200);
    case EventGroup::kOther:
      break;
  }
  return QColor(0, 130, 0);
}

QString CsvTime(std::int64_t utcMs) {
  return Local(utcMs).toString(Qt::ISODateWithMs);
}

QString CsvNumber(float v) {
  // Seven significant digits are about what a float holds, so the nearest float to 13.2 is written
  // as 13.2 and not as 13.19999981. The point stays a point in any regional settings, which keeps
  // it apart from the comma between columns.
  return QString::number(static_cast<double>(v), 'g', 7);
}

}  // namespace

std::optional<HistoryDevice> ChosenDevice(const MonitorEngine& engine) {
  // Address 0 stands for no device chosen. Otherwise the zero-based port index becomes the COM
  // number: index 2 is COM3.
  if (engine.SlaveAddress() == 0) {
    return std::nullopt;
  }
  return HistoryDevice{static_cast<std::uint8_t>(engine.PortIndex() + 1), engine.SlaveAddress()};
}

bool UsesMinutes(std::int64_t spanMs) {
  // A span of exactly the limit still reads single samples; one millisecond more switches to
  // minutes.
  return spanMs > kSecondsRangeMaxMs;
}

// ---------------------------------------------------------------------------------------------
// The plot.

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryPlot"));
  // Without tracking, move events come only while a button is held, and the cursor line would not
  // follow a plain hover.
  setMouseTracking(true);
  setMinimumSize(400, 300);
  // Qt does not clear the background for this widget, so paintEvent has to cover every pixel
  // itself; its first fillRect over rect() does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryPlot::SetData(std::shared_ptr<const HistoryData> data) {
  data_ = std::move(data);
  update();
}

void HistoryPlot::SetRange(std::int64_t fromMs, std::int64_t toMs) {
  // A span out of bounds is corrected by moving the right edge; the left edge stays. A request for
  // 10 seconds from 12:00:00 becomes 12:00:00 to 12:01:00.
  const std::int64_t span = std::clamp(toMs - fromMs, kMinSpanMs, kMaxSpanMs);
  toMs = fromMs + span;
  // An unchanged range emits nothing. Code that needs a read for the same range, such as a preset
  // clicked twice, has to call Ask itself.
  if (fromMs == fromMs_ && toMs == toMs_) {
    return;
  }
  fromMs_ = fromMs;
  toMs_ = toMs;
  update();
  emit RangeChanged(fromMs_, toMs_);
}

QRect PlotAreaOf(const QSize& size) {
  // The width is kept at 1 or more because TimeAt and PanBy divide by it, even when the widget is
  // narrower than its margins.
  return QRect(kLeft, kTop, std::max(size.width() - kLeft - kRight, 1),
               std::max(size.height() - kTop - kBottom, kHistorySeriesCount));
}

QRect HistoryPlot::PlotArea() const {
  return PlotAreaOf(size());
}

std::int64_t HistoryPlot::TimeAt(int x) const {
  const QRect area = PlotArea();
  // Multiplies before dividing to keep the milliseconds. With a one-hour range on 800 pixels a
  // pixel is 4.5 s, and x 400 pixels from the left edge is 30 minutes in. An x outside the area
  // gives a time outside the range.
  return fromMs_ + (toMs_ - fromMs_) * (x - area.left()) / area.width();
}

void HistoryPlot::ZoomAt(int x, double factor) {
  const std::int64_t t = TimeAt(x);
  const double span = static_cast<double>(toMs_ - fromMs_) * factor;
  // Clamped here as well as in SetRange, because SetRange would hold the left edge and the time
  // under the mouse would slide away at the limits.
  const double clamped =
      std::clamp(span, static_cast<double>(kMinSpanMs), static_cast<double>(kMaxSpanMs));
  // The share of the range left of the mouse is kept, so the moment t stays under it. With t one
  // hour into a four-hour range, share is 0.25; factor 0.8 gives 3 h 12 min, and the new range
  // starts 48 minutes before t.
  const double share = static_cast<double>(t - fromMs_) / static_cast<double>(toMs_ - fromMs_);
  const auto from = t - static_cast<std::int64_t>(clamped * share);
  SetRange(from, from + static_cast<std::int64_t>(clamped));
}

void HistoryPlot::PanBy(int dx) {
  // Dragging right gives a positive dx and moves the range to earlier times. With 24 hours on 800
  // pixels, 10 pixels shift it by 18 minutes.
  const std::int64_t shift = (toMs_ - fromMs_) * dx / PlotArea().width();
  SetRange(fromMs_ - shift, toMs_ - shift);
}

void HistoryPlot::SetNow(std::int64_t nowMs) {
  nowMs_ = nowMs;
  update();
}

void HistoryPlot::SetCursorX(std::optional<int> x) {
  cursorX_ = x;
  update();
}

void HistoryPlot::MakeColumns() {
  // The area's width is the number of columns asked for, so column c is drawn at area.left() + c
  // whether it came from samples or from minutes. With no data yet the columns are made from an
  // empty list, and painting needs no case of its own.
  const QRect area = PlotArea();
  if (!data_) {
    columns_ = ColumnsOfSamples({}, fromMs_, toMs_, area.width());
  } else if (data_->Minutes) {
    columns_ = ColumnsOfMinutes(data_->MinuteRecords, fromMs_, toMs_, area.width());
  } else {
    columns_ = ColumnsOfSamples(data_->Samples, fromMs_, toMs_, area.width());
  }
}

QString HistoryPlot::CursorText() const {
  if (!cursorX_) {
    return {};
  }
  const QRect area = PlotArea();
  // Negative while the mouse is over the left margin, and past the last column over the right one;
  // the range checks below turn both into a dash. The columns are those of the last paint.
  const int col = *cursorX_ - area.left();
  QString text = Local(TimeAt(*cursorX_)).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const SeriesColumns& s = columns_.Series[static_cast<std::size_t>(i)];
    text += QStringLiteral("\n") + QString::fromUtf8(Looks()[static_cast<std::size_t>(i)].Title) +
            QStringLiteral(": ");
    // A column between two samples with no gap reads the sample before it.
    int from = col;
    // Walks left over linked columns that hold no sample. It stops at a sample, at a break in the
    // link or at the edge, so a reading is not carried across a gap.
    while (from >= 0 && from < columns_.Count && !s.Has[static_cast<std::size_t>(from)] &&
           columns_.Linked[static_cast<std::size_t>(from)]) {
      --from;
    }
    if (from >= 0 && from < columns_.Count && s.Has[static_cast<std::size_t>(from)] &&
        (from == col || columns_.Linked[static_cast<std::size_t>(col)])) {
      const auto c = static_cast<std::size_t>(from);
      text += ValueText(i, s.Last[c]);
      // Several differing values fell into this pixel: the last one is shown, with the lowest and
      // highest after it, as in 12.40 (12.35 … 12.45).
      if (s.Min[c] != s.Max[c]) {
        text += QStringLiteral(" (") + ValueText(i, s.Min[c]) + QStringLiteral(" … ") +
                ValueText(i, s.Max[c]) + QStringLiteral(")");
      }
    } else {
      text += QStringLiteral("—");
    }
  }
  if (col >= 0 && col < columns_.Count) {
    const auto c = static_cast<std::size_t>(col);
    if (!columns_.Linked[c]) {
      text += QString::fromUtf8("\nНет связи");
    } else if ((columns_.Bits[c] & kBitOnBattery) != 0) {
      text += QString::fromUtf8("\nРабота от АКБ");
    }
  }
  return text;
}

QString HistoryPlot::EventTextAt(const QPoint& point) const {
  // Just the band of the triangles answers; lower down the tooltip would cover the readings.
  if (!data_ || point.y() > kTop + 2) {
    return {};
  }
  QStringList lines;
  for (const EventRecord& e : data_->Events) {
    const int x = PlotArea().left() + columns_.ColumnOf(e.UtcMs);
    // Three pixels either way is the half-width of the drawn triangle. Events close together all
    // match, and each gets its own line.
    if (std::abs(x - point.x()) <= 3) {
      lines << Local(e.UtcMs).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")) +
                   QStringLiteral("  ") + QString::fromStdString(e.Text) +
                   (e.Detail.empty() ? QString()
                                     : QStringLiteral(" (") + QString::fromStdString(e.Detail) +
                                           QStringLiteral(")"));
    }
  }
  return lines.join(QLatin1Char('\n'));
}

namespace {

// The time axis' step: the smallest from the list whose ticks lie `minPixels` apart.
std::int64_t TickStep(std::int64_t spanMs, int width, int minPixels) {
  static constexpr std::int64_t steps[] = {
      5000,         10'000,  15'000,     30'000,     60'000,      120'000,     300'000,
      600'000,      900'000, 1'800'000,  kHourMs,    2 * kHourMs, 3 * kHourMs, 6 * kHourMs,
      12 * kHourMs, kDayMs,  2 * kDayMs, 7 * kDayMs, 14 * kDayMs, 30 * kDayMs, 91 * kDayMs};
  for (const std::int64_t step : steps) {
    // For 24 hours on 800 pixels and 70 pixels between ticks, two hours give 66.7 and are too
    // tight; three hours give 100 and are taken.
    if (static_cast<double>(step) * width / static_cast<double>(spanMs) >= minPixels) {
      return step;
    }
  }
  // No listed step is wide enough, as with a long range in a narrow plot: ticks about half a year
  // apart.
  return 182 * kDayMs;
}

// The local time's offset from UTC at a moment, in ms.
std::int64_t OffsetMsAt(std::int64_t utcMs) {
  return static_cast<std::int64_t>(Local(utcMs).offsetFromUtc()) * 1000;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  // C++ division rounds toward zero, while ticks need rounding down for times before 1970 as well:
  // -7 / 5 is -1 here, corrected to -2.
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

QString TickLabel(std::int64_t utcMs, std::int64_t stepMs) {
  const QDateTime when = Local(utcMs);
  if (stepMs >= 30 * kDayMs) {
    return when.toString(QStringLiteral("dd.MM.yy"));
  }
  if (stepMs >= kDayMs) {
    return when.toString(QStringLiteral("dd.MM"));
  }
  if (stepMs < 60'000) {
    return when.toString(QStringLiteral("HH:mm:ss"));
  }
  // A tick at local midnight shows the date instead of 00:00, so a day's start can be seen among
  // the hours: 18:00, 12.05, 06:00.
  if (when.time().hour() == 0 && when.time().minute() == 0) {
    return when.toString(QStringLiteral("dd.MM"));
  }
  return when.toString(QStringLiteral("HH:mm"));
}

}  // namespace

// Within a stretch of one offset the marks are the moments whose local time is a multiple of the
// step. A mark met in another offset than the one it was placed with lies past a change of the
// clocks: the change is found (to the millisecond, by halving) and the marks go on from it in the
// new offset, so a local time that happens twice (the clocks set back) has a mark each time and
// one that never happens (set forward) has none.
std::vector<TimeTick> TimeAxisTicks(std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs) {
  std::vector<TimeTick> ticks;
  std::int64_t from = fromMs;  // the ticks after it, in its offset
  std::int64_t offset = OffsetMsAt(from);
  // The first multiple of the step strictly after the range's start, in local time. With a start
  // at 10:20 local and a step of one hour, 10 + 1 gives 11:00.
  std::int64_t local = (FloorDiv(from + offset, stepMs) + 1) * stepMs;
  while (local - offset < toMs) {
    const std::int64_t t = local - offset;
    // The offset used to place the mark does not hold at the mark itself, so the clocks changed
    // somewhere after from.
    if (OffsetMsAt(t) != offset) {
      std::int64_t same = from;  // in the old offset
      std::int64_t changed = t;  // in another
      // Keeps same in the old offset and changed outside it, halving the distance until they are
      // neighbours; changed is then the first millisecond of the new offset.
      while (changed - same > 1) {
        const std::int64_t mid = same + (changed - same) / 2;
        (OffsetMsAt(mid) == offset ? same : changed) = mid;
      }
      from = changed;
      offset = OffsetMsAt(changed);
      // Rounded up, not to the next multiple, so a mark falling exactly on the change is kept.
      // When 03:00 is set back to 02:00, the second 02:00 gets its mark. The loop condition is
      // then tested again, as the change may leave nothing before toMs.
      local = FloorDiv(changed + offset + stepMs - 1, stepMs) * stepMs;
      continue;
    }
    ticks.push_back({t, TickLabel(t, stepMs)});
    from = t;
    local += stepMs;
  }
  return ticks;
}

void HistoryPlot::paintEvent(QPaintEvent* /*event*/) {
  // Made anew at each paint, so the setters need just update() and the columns always fit the
  // present range, data and size. This must come before anything below that uses columns_,
  // CursorText included.
  MakeColumns();
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const QRect area = PlotArea();
  const int n = columns_.Count;
  // The gaps come off first: in a plot 300 pixels high the area is 266, less four gaps of 4 is
  // 250, and each strip gets 50.
  const int stripHeight =
      (area.height() - (kHistorySeriesCount - 1) * kStripGap) / kHistorySeriesCount;
  p.fillRect(area, Qt::white);

  // Periods without link (no sample, up to now) and on battery, in runs of columns.
  struct Run {
    int From, To;
    QColor Color;
  };
  std::vector<Run> shaded;
  const QColor noLink(150, 150, 150, 110);
  const QColor onBattery(255, 150, 0, 120);
  const int nowCol = columns_.ColumnOf(nowMs_);
  // 1 is no link, 2 is on battery, 0 is unshaded. Columns after the present stay unshaded, since
  // nothing could have been recorded there yet. The battery bit is looked at in linked columns
  // alone.
  const auto kindOf = [&](int c) {
    const auto k = static_cast<std::size_t>(c);
    if (!columns_.Linked[k]) {
      return c <= nowCol ? 1 : 0;
    }
    return (columns_.Bits[k] & kBitOnBattery) != 0 ? 2 : 0;
  };
  // Joins neighbouring columns of one kind into a run from c up to, not including, end. Filling
  // column by column would give the same picture with many more calls, repeated in each strip.
  for (int c = 0; c < n;) {
    const int kind = kindOf(c);
    int end = c + 1;
    while (end < n && kindOf(end) == kind) {
      ++end;
    }
    if (kind != 0) {
      shaded.push_back({c, end, kind == 1 ? noLink : onBattery});
    }
    c = end;
  }

  // The strips.
  const QFontMetrics metrics(font());
  std::vector<QLine> lines;
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto si = static_cast<std::size_t>(i);
    const StripLook& look = Looks()[si];
    const SeriesColumns& s = columns_.Series[si];
    const QRect strip(area.left(), area.top() + i * (stripHeight + kStripGap), area.width(),
                      stripHeight);
    float lo = std::numeric_limits<float>::infinity();
    float hi = -lo;
    for (int c = 0; c < n; ++c) {
      const auto k = static_cast<std::size_t>(c);
      // Values that are not finite are left out of the scale; a single infinity would make the
      // strip's height useless for the rest.
      if (s.Has[k] && std::isfinite(s.Min[k]) && std::isfinite(s.Max[k])) {
        lo = std::min(lo, s.Min[k]);
        hi = std::max(hi, s.Max[k]);
      }
    }
    // Still infinity and minus infinity when no column had a usable value; the strip then shows 0
    // to its least span.
    if (!(lo <= hi)) {
      lo = 0.0F;
      hi = look.MinSpan;
    }
    // A steady reading is centred in the least span, so small noise does not fill the strip. A
    // battery at a constant 12.50 V gives 12.00 to 13.00, and the padding below makes it 11.94 to
    // 13.06.
    if (hi - lo < look.MinSpan) {
      const float mid = (hi + lo) / 2;
      lo = mid - look.MinSpan / 2;
      hi = mid + look.MinSpan / 2;
    }
    const float pad = (hi - lo) * 0.06F;
    lo -= pad;
    hi += pad;
    const auto yOf = [&](float v) {
      // hi lies at the top and lo at the bottom. The clamp lets a value go about one percent past
      // either edge, where clipping hides it, and keeps huge values from overflowing the
      // conversion to int.
      const double share = (static_cast<double>(v) - lo) / (static_cast<double>(hi) - lo);
      return strip.bottom() -
             static_cast<int>(std::lround(std::clamp(share, -0.01, 1.01) * (strip.height() - 1)));
    };
    // The gauge's zones as light bands behind the line.
    float zoneFrom = -1e9F;
    for (const display::Zone& zone : look.Zones) {
      const bool last = &zone == &look.Zones.back();
      const float a = std::max(zoneFrom, lo);
      // The last zone is drawn up to the strip's top whatever its own bound. A zone wholly outside
      // the visible values ends with a >= b and is skipped.
      const float b = last ? hi : std::min(zone.upTo, hi);
      if (a < b) {
        QColor tint = QColor::fromRgb(zone.color);
        tint.setAlpha(40);
        p.fillRect(QRect(QPoint(strip.left(), yOf(b)), QPoint(strip.right(), yOf(a))), tint);
      }
      zoneFrom = zone.upTo;
    }
    for (const Run& run : shaded) {
      p.fillRect(QRect(strip.left() + run.From, strip.top(), run.To - run.From, strip.height()),
                 run.Color);
    }
    p.setPen(QColor(150, 150, 150));
    p.drawRect(strip.adjusted(0, 0, -1, -1));

    lines.clear();
    int previous = -1;
    for (int c = 0; c < n; ++c) {
      const auto k = static_cast<std::size_t>(c);
      if (!s.Has[k]) {
        continue;
      }
      const int x = strip.left() + c;
      // A line is drawn from the column before only where Joined allows it, so breaks stay open.
      // It runs from that column's last value to this one's first.
      if (s.Joined[k] && previous >= 0) {
        const auto pk = static_cast<std::size_t>(previous);
        lines.emplace_back(strip.left() + previous, yOf(s.Last[pk]), x, yOf(s.First[k]));
      }
      // The upright stroke from highest to lowest keeps short peaks visible when many samples
      // share one pixel. For a single value it has no length, and the square pen cap still makes
      // it a dot.
      lines.emplace_back(x, yOf(s.Max[k]), x, yOf(s.Min[k]));
      previous = c;
    }
    // Two pixels wide and dark, on a light edge of a pixel that sets it apart from the bands and
    // the shading; inside the strip.
    p.setClipRect(strip.adjusted(1, 1, -1, -1));
    p.setPen(QPen(QColor(255, 255, 255, 200), 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
    p.setPen(QPen(QColor(0, 0, 110), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawLines(lines.data(), static_cast<int>(lines.size()));
    // The value labels lie in the left margin, outside the strip, and would be cut off with the
    // clip still set.
    p.setClipping(false);

    // Title and the range's labels.
    p.setPen(Qt::black);
    p.drawText(strip.adjusted(4, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
               QString::fromUtf8(look.Title) + QStringLiteral(", ") + QString::fromUtf8(look.Unit));
    const QRect labels(0, strip.top(), kLeft - 4, strip.height());
    p.drawText(labels, Qt::AlignRight | Qt::AlignTop,
               QString::number(static_cast<double>(hi), 'f', look.Decimals));
    p.drawText(labels, Qt::AlignRight | Qt::AlignBottom,
               QString::number(static_cast<double>(lo), 'f', look.Decimals));
  }

  // The time axis in local time.
  const std::int64_t span = toMs_ - fromMs_;
  // The least distance is the width of a full date plus 10 pixels, so neighbouring labels do not
  // run into each other.
  const std::int64_t step =
      TickStep(span, area.width(), metrics.horizontalAdvance(QStringLiteral("00.00.00 ")) + 10);
  p.setPen(QColor(120, 120, 120));
  for (const TimeTick& tick : TimeAxisTicks(fromMs_, toMs_, step)) {
    const int x = area.left() + columns_.ColumnOf(tick.UtcMs);
    p.drawLine(x, area.bottom() + 1, x, area.bottom() + 4);
    const int w = metrics.horizontalAdvance(tick.Label);
    p.drawText(QRect(x - w / 2, area.bottom() + 4, w + 1, kBottom - 4), Qt::AlignCenter,
               tick.Label);
  }

  // The journal's events as marks above the strips.
  if (data_) {
    for (const EventRecord& e : data_->Events) {
      const int c = columns_.ColumnOf(e.UtcMs);
      // Ask reads half a range more on either side, so events outside the visible range are normal
      // here.
      if (c < 0 || c >= n) {
        continue;
      }
      const int x = area.left() + c;
      p.setPen(MarkColor(e));
      p.setBrush(MarkColor(e));
      const QPoint triangle[3] = {{x - 3, 2}, {x + 3, 2}, {x, kTop - 3}};
      p.drawPolygon(triangle, 3);
      QColor faint = MarkColor(e);
      faint.setAlpha(70);
      p.setPen(faint);
      p.drawLine(x, area.top(), x, area.bottom());
    }
    p.setBrush(Qt::NoBrush);
  }

  // The cursor and what it reads.
  if (cursorX_ && area.contains(*cursorX_, area.top())) {
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawLine(*cursorX_, area.top(), *cursorX_, area.bottom());
    const QString text = CursorText();
    const QRect box =
        metrics.boundingRect(QRect(0, 0, 600, 400), Qt::AlignLeft, text).adjusted(-4, -3, 4, 3);
    QRect placed = box.translated(*cursorX_ + 8 - box.left(), area.top() + 4 - box.top());
    // The box stands to the right of the cursor and changes to its left where it would run past
    // the plot.
    if (placed.right() > area.right()) {
      placed.moveRight(*cursorX_ - 8);
    }
    p.fillRect(placed, QColor(255, 255, 240, 235));
    p.setPen(QColor(120, 120, 120));
    p.drawRect(placed.adjusted(0, 0, -1, -1));
    p.setPen(Qt::black);
    p.drawText(placed.adjusted(4, 3, -4, -3), Qt::AlignLeft, text);
  }
}

void HistoryPlot::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one notch of a usual wheel. One notch forward multiplies the span by 0.8,
  // two by 0.64, one back by 1.25; finer wheels and touchpads give fractions. A purely sideways
  // scroll has y = 0 and changes nothing.
  const double steps = event->angleDelta().y() / 120.0;
  if (steps != 0) {
    ZoomAt(static_cast<int>(event->position().x()), std::pow(0.8, steps));
  }
  event->accept();
}

void HistoryPlot::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    dragX_ = static_cast<int>(event->position().x());
    setCursor(Qt::ClosedHandCursor);
  }
}

void HistoryPlot::mouseMoveEvent(QMouseEvent* event) {
  const int x = static_cast<int>(event->position().x());
  if (dragX_) {
    PanBy(x - *dragX_);
    // PanBy takes the distance since the last move, not since the press; keeping the first x would
    // add the same pixels again at each event.
    dragX_ = x;
  }
  SetCursorX(x);
  const QString mark = EventTextAt(event->position().toPoint());
  if (mark.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPosition().toPoint(), mark, this);
  }
}

void HistoryPlot::mouseReleaseEvent(QMouseEvent* /*event*/) {
  dragX_.reset();
  unsetCursor();
}

void HistoryPlot::leaveEvent(QEvent* /*event*/) {
  SetCursorX(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// The window.

HistoryWindow::HistoryWindow(fs::path dataFolder, std::function<std::int64_t()> now,
                             QWidget* parent)
    : QWidget(parent, Qt::Window),
      dataFolder_(std::move(dataFolder)),
      now_(std::move(now)),
      history_(dataFolder_) {
  if (!now_) {
    now_ = [] { return QDateTime::currentMSecsSinceEpoch(); };
  }
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(QString::fromUtf8("История показаний"));
  auto* layout = new QVBoxLayout(this);
  auto* bar = new QHBoxLayout;
  const std::pair<const char*, std::int64_t> presets[] = {{"1 ч", kHourMs},
                                                          {"24 ч", kDayMs},
                                                          {"7 дн", 7 * kDayMs},
                                                          {"30 дн", 30 * kDayMs},
                                                          {"1 год", 365 * kDayMs}};
  for (const auto& [text, span] : presets) {
    auto* button = new QPushButton(QString::fromUtf8(text), this);
    const std::int64_t s = span;
    connect(button, &QPushButton::clicked, this, [this, s] { ShowLast(s); });
    bar->addWidget(button);
    PresetButtons.push_back(button);
  }
  bar->addSpacing(12);
  bar->addWidget(new QLabel(QString::fromUtf8("Устройство:"), this));
  DeviceBox = new QComboBox(this);
  DeviceBox->setObjectName(QStringLiteral("DeviceBox"));
  DeviceBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  DeviceBox->setEnabled(false);
  bar->addWidget(DeviceBox);
  bar->addStretch(1);
  StatusLabel = new QLabel(this);
  StatusLabel->setObjectName(QStringLiteral("HistoryStatus"));
  bar->addWidget(StatusLabel);
  bar->addStretch(1);
  CsvButton = new QPushButton(QString::fromUtf8("Экспорт CSV..."), this);
  PngButton = new QPushButton(QString::fromUtf8("Сохранить PNG..."), this);
  bar->addWidget(CsvButton);
  bar->addWidget(PngButton);
  layout->addLayout(bar);
  Plot = new HistoryPlot(this);
  layout->addWidget(Plot, 1);
  resize(900, 640);

  connect(CsvButton, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getSaveFileName(this, QString::fromUtf8("Экспорт CSV"),
                                     QStringLiteral("history.csv"), QStringLiteral("CSV (*.csv)"));
    if (!file.isEmpty()) {
      StartCsvExport(file);
    }
  });
  connect(PngButton, &QPushButton::clicked, this, [this] {
    const QString file =
        QFileDialog::getSaveFileName(this, QString::fromUtf8("Сохранить PNG"),
                                     QStringLiteral("history.png"), QStringLiteral("PNG (*.png)"));
    if (!file.isEmpty() && !SavePng(file)) {
      StatusLabel->setText(QString::fromUtf8("Файл не записан: ") + file);
    }
  });
  // A direct call, as both objects live on one thread: the slot has run before SetRange returns.
  // ShowRange depends on that for ownChange_.
  connect(Plot, &HistoryPlot::RangeChanged, this, &HistoryWindow::RangeChanged);
  // activated comes from the user's choice, not from setCurrentIndex, so FillDeviceBox can set the
  // index without being taken for a pick.
  connect(DeviceBox, &QComboBox::activated, this, &HistoryWindow::DevicePicked);
  followTimer_.setInterval(1000);
  connect(&followTimer_, &QTimer::timeout, this, &HistoryWindow::Follow);
  reader_ = std::jthread([this](std::stop_token stop) { ReadLoop(stop); });
}  // namespace zornik::ui

HistoryWindow::~HistoryWindow() {
  // The reader is asked to stop and woken from its wait. Destroying a std::jthread joins it, so
  // closing down waits for a read or an export still at work.
  followTimer_.stop();
  reader_.request_stop();
  wake_.notify_all();
}

void HistoryWindow::ShowWindow() {
  // A window already open keeps its range and is just brought to the front.
  if (!isVisible()) {
    ShowLast(presetSpanMs_);
    // Set after ShowLast, which clears it: a click on a preset wants the full span, while opening
    // the window fits a short history.
    fitting_ = true;
  }
  show();
  raise();
  activateWindow();
  followTimer_.start();
}

void HistoryWindow::ShowLast(std::int64_t spanMs) {
  following_ = true;
  fitting_ = false;
  presetSpanMs_ = spanMs;
  followSpanMs_ = spanMs;
  const std::int64_t now = now_();
  Plot->SetNow(now);
  // Counts as a follow read, so the next timer tick does not ask for the same range again.
  lastFollowReadMs_ = now;
  Ask(now - spanMs, now, true);  // first: the range's change then asks for nothing more
  ShowRange(now - spanMs, now);
}

void HistoryWindow::ShowRange(std::int64_t fromMs, std::int64_t toMs) {
  // Tells RangeChanged that the program, not the user, moves the range; otherwise each following
  // step would end the fitting and replace the preset.
  ownChange_ = true;
  Plot->SetRange(fromMs, toMs);
  ownChange_ = false;
}

void HistoryWindow::Fit(std::int64_t now) {
  if (!fitting_) {
    return;
  }
  std::int64_t span = presetSpanMs_;  // nothing recorded yet: the preset, until there is
  if (fitFromMs_) {
    const std::int64_t covered = now - *fitFromMs_;
    // The covered time plus a tenth, and at least a minute: 30 minutes of history show as 33. With
    // a 24-hour preset the preset itself takes over at nearly 22 hours.
    span = std::max(kMinSpanMs, covered + covered / 10);
    if (span >= presetSpanMs_) {
      span = presetSpanMs_;
      fitting_ = false;  // the data covers the preset now
    }
  }
  followSpanMs_ = span;
  ShowRange(now - span, now);
}

void HistoryWindow::RangeChanged(std::int64_t fromMs, std::int64_t toMs) {
  const std::int64_t now = now_();
  // Follows the present while the right edge is within a hundredth of the span from now, or past
  // it. For a 24-hour range that is 14.4 minutes, so dragging back near the end resumes following.
  following_ = toMs >= now - (toMs - fromMs) / 100;
  followSpanMs_ = toMs - fromMs;
  if (!ownChange_) {  // the wheel or a drag: the user's range from now on
    fitting_ = false;
    // ShowWindow starts from this span, so a window closed and opened again comes back with the
    // user's zoom.
    presetSpanMs_ = followSpanMs_;
  }
  Ask(fromMs, toMs, false);
}

void HistoryWindow::Ask(std::int64_t fromMs, std::int64_t toMs, bool force) {
  const bool minutes = UsesMinutes(toMs - fromMs);
  const std::optional<HistoryDevice> device = WantedDevice();
  // A read already asked for will do if it has the same resolution and device and covers the
  // range. The device is compared as well, so a change of the program's device brings a new read
  // even when the range barely moves.
  if (!force && asked_ && asked_->Minutes == minutes && asked_->Device == device &&
      asked_->FromMs <= fromMs && asked_->ToMs >= toMs) {
    return;
  }
  // Half a range more on either side: a pan or a zoom out by a step needs no new read.
  const std::int64_t span = toMs - fromMs;
  // A range from 10:00 to 14:00 is read from 08:00 to 16:00. The serial tells Show whether this is
  // still the newest request.
  Request request{fromMs - span / 2, toMs + span / 2, minutes, device, ++serial_};
  asked_ = request;
  reading_ = true;
  {
    const std::lock_guard lock(mutex_);
    // One slot, not a queue: a request the reader has not yet taken is replaced, so quick zooming
    // leaves just the newest to read.
    request_ = request;
  }
  wake_.notify_all();
  StatusLabel->setText(QString::fromUtf8("Чтение..."));
}

void HistoryWindow::ReadLoop(std::stop_token stop) {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      // The predicate is checked before sleeping, so a request placed during the last read is not
      // missed. It returns false when a stop was asked and no request waits.
      if (!wake_.wait(lock, stop, [this] { return request_.has_value(); })) {
        return;
      }
      request = *request_;
      request_.reset();
    }
    std::function<void()> hook;
    {
      const std::lock_guard lock(mutex_);
      // Copied under the lock and called without it, so a hook that blocks holds up the reader but
      // not Ask on the user-interface thread.
      hook = beforeRead_;
    }
    if (hook) {
      hook();
    }
    std::shared_ptr<const HistoryData> data;
    try {
      data = std::make_shared<const HistoryData>(
          history_.Read(request.FromMs, request.ToMs, request.Minutes, request.Device));
    } catch (const std::exception&) {  // no memory for what was found: shown as unreadable
      auto nothing = std::make_shared<HistoryData>();
      nothing->FromMs = request.FromMs;
      nothing->ToMs = request.ToMs;
      nothing->Minutes = request.Minutes;
      nothing->Device = request.Device;
      // Makes the status line tell of damaged records instead of looking like an empty history.
      nothing->Skipped = 1;
      data = std::move(nothing);
    }
    // Widgets may be touched on the user-interface thread alone, so the result goes there as a
    // queued call. The lambda holds its own reference to the data.
    QMetaObject::invokeMethod(
        this, [this, data, request] { Show(data, request); }, Qt::QueuedConnection);
  }
}

void HistoryWindow::Show(std::shared_ptr<const HistoryData> data, const Request& request) {
  if (!request.Device && data->Device && !found_) {
    // Set before WantedDevice is asked below, so a first read with no device named accepts the
    // device it found.
    found_ = data->Device;  // kept: another program's samples written later do not take over
  }
  if (asked_ && asked_->Serial == request.Serial) {
    asked_->Device = data->Device;  // what it read: a range it covers needs no read again
  }
  FillDeviceBox(data->Devices);
  // An answer to an older request leaves reading_ set, and Follow goes on waiting for the newest
  // one.
  if (request.Serial == serial_) {
    reading_ = false;
  }
  // Shown even when a newer read was asked meanwhile (a refresh, a step of a zoom): a read
  // slower than the refreshes is never wasted. Not when another device is wanted now.
  if (const auto wanted = WantedDevice(); wanted && data->Device != wanted) {
    return;
  }
  QString status;
  if (data->Device) {
    status =
        QString::fromUtf8("COM%1, адрес %2").arg(data->Device->Port).arg(data->Device->Address);
  } else {
    status = QString::fromUtf8("Нет записанных показаний");
  }
  if (data->Skipped > 0) {
    status += QString::fromUtf8("; пропущено повреждённых записей: %1").arg(data->Skipped);
  }
  StatusLabel->setText(status);
  if (fitting_ && following_) {
    // Opened on a history shorter than the preset: the span it covers.
    fitFromMs_.reset();
    if (!data->Samples.empty() || !data->MinuteRecords.empty()) {
      // The first record is taken as the oldest, so the lists must come in time order.
      fitFromMs_ = data->Minutes ? data->MinuteRecords.front().UtcMs : data->Samples.front().UtcMs;
    }
    Fit(now_());
  }
  // Gives the data away, so whatever reads it has to stand above this line.
  Plot->SetData(std::move(data));
  emit Loaded();
}

void HistoryWindow::SetProgramDevice(std::function<std::optional<HistoryDevice>()> device) {
  programDevice_ = std::move(device);
}

std::optional<HistoryDevice> HistoryWindow::WantedDevice() const {
  // The user's pick comes first, then the program's present device, then the one the first read
  // without a named device found.
  if (picked_) {
    return picked_;
  }
  if (programDevice_) {
    if (auto device = programDevice_()) {
      return device;
    }
  }
  return found_;
}

void HistoryWindow::FillDeviceBox(const std::vector<HistoryDevice>& met) {
  // Starts from the devices already listed: one met in an earlier range stays in the box when the
  // new range has no records of it.
  std::vector<HistoryDevice> devices = devices_;
  const std::optional<HistoryDevice> wanted = WantedDevice();
  for (const HistoryDevice& d : met) {
    if (std::find(devices.begin(), devices.end(), d) == devices.end()) {
      devices.push_back(d);
    }
  }
  if (wanted && std::find(devices.begin(), devices.end(), *wanted) == devices.end()) {
    devices.push_back(*wanted);
  }
  std::sort(devices.begin(), devices.end(), [](const HistoryDevice& a, const HistoryDevice& b) {
    return std::pair(a.Port, a.Address) < std::pair(b.Port, b.Address);
  });
  // Refilled only when the list changed, as clear() would disturb a box the user has open at each
  // refresh. The items stand in the order of devices_, which DevicePicked uses as its index.
  if (devices != devices_) {
    devices_ = std::move(devices);
    DeviceBox->clear();
    for (const HistoryDevice& d : devices_) {
      DeviceBox->addItem(QString::fromUtf8("COM%1, адрес %2").arg(d.Port).arg(d.Address));
    }
  }
  const auto at = wanted ? std::find(devices_.begin(), devices_.end(), *wanted) : devices_.end();
  // -1 leaves the box without a selection when no device is wanted yet.
  DeviceBox->setCurrentIndex(at == devices_.end() ? -1 : static_cast<int>(at - devices_.begin()));
  DeviceBox->setEnabled(!devices_.empty());
}

void HistoryWindow::DevicePicked(int index) {
  if (index < 0 || static_cast<std::size_t>(index) >= devices_.size()) {
    return;
  }
  picked_ = devices_[static_cast<std::size_t>(index)];
  // The range stays as it is, so no RangeChanged would come from the plot; the read is asked for
  // directly.
  Ask(Plot->FromMs(), Plot->ToMs(), true);
}

void HistoryWindow::Follow() {
  if (!isVisible()) {
    followTimer_.stop();  // closed: no wake-up until it is shown again
    return;
  }
  const std::int64_t now = now_();
  // Done even when not following: the no-link shading reaches up to the present in a range that
  // stands still.
  Plot->SetNow(now);
  if (!following_) {
    return;
  }
  Fit(now);
  ShowRange(now - followSpanMs_, now);
  // Not while a read is under way: it is shown first, and the next reads on from it.
  const std::int64_t every = UsesMinutes(followSpanMs_) ? 60'000 : 2000;
  // With the timer at one second, samples are read again about every second tick and minutes once
  // a minute. Between reads the range moves on over the half range already read ahead.
  if (!reading_ && now - lastFollowReadMs_ >= every) {
    lastFollowReadMs_ = now;
    Ask(now - followSpanMs_, now, true);
  }
}

void HistoryWindow::SetBeforeRead(std::function<void()> hook) {
  const std::lock_guard lock(mutex_);
  beforeRead_ = std::move(hook);
}

void HistoryWindow::StartCsvExport(const QString& file) {
  if (exporting_) {
    return;
  }
  // A year of minutes is half a million lines: written on a thread, the window goes on.
  exporting_ = true;
  CsvButton->setEnabled(false);
  if (exporter_.joinable()) {
    exporter_.join();  // done already: it cleared exporting_
  }
  exporter_ =
      std::jthread([this, data = Plot->Data(), from = Plot->FromMs(), to = Plot->ToMs(), file] {
        const bool written = WriteHistoryCsv(data, from, to, file);
        QMetaObject::invokeMethod(
            this,
            [this, written, file] {
              exporting_ = false;
              CsvButton->setEnabled(true);
              StatusLabel->setText((written ? QString::fromUtf8("Записан: ")
                                            : QString::fromUtf8("Файл не записан: ")) +
                                   file);
              emit Exported(written);
            },
            Qt::QueuedConnection);
      });
}

bool HistoryWindow::ExportCsv(const QString& file) const {
  // Same output as StartCsvExport, but written on the caller's thread, which waits for the result.
  return WriteHistoryCsv(Plot->Data(), Plot->FromMs(), Plot->ToMs(), file);
}

// Touches no widget, so both the export thread and ExportCsv can call it. Rows from `from` up to,
// not including, `to` are written; the data itself reaches further on both sides. Without data the
// file holds the sample header alone.
bool WriteHistoryCsv(const std::shared_ptr<const HistoryData>& data, std::int64_t from,
                     std::int64_t to, const QString& file) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  QTextStream text(&out);
  text.setEncoding(QStringConverter::Utf8);
  static const char* names[] = {"battery_v", "supply_v", "current_a", "charge_pct",
                                "temperature_c"};
  if (data && data->Minutes) {
    text << "minute_local,port,address,samples";
    for (const char* name : names) {
      text << ',' << name << "_min," << name << "_mean," << name << "_max";
    }
    text << ",status_bits_any,status_bits_all\r\n";
    for (const HistoryMinute& m : data->MinuteRecords) {
      if (m.UtcMs < from || m.UtcMs >= to) {
        continue;
      }
      text << CsvTime(m.UtcMs) << ",COM" << int{m.Port} << ',' << int{m.Address} << ','
           << int{m.Count};
      for (int i = 0; i < kHistorySeriesCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (i == kTemperatureC && m.TemperatureCount == 0) {
          // Three empty cells for minimum, mean and maximum keep the status columns in place;
          // zeros would read as a measured 0 °C.
          text << ",,,";
          continue;
        }
        text << ',' << CsvNumber(m.Min[k]) << ',' << CsvNumber(m.Mean[k]) << ','
             << CsvNumber(m.Max[k]);
      }
      text << ',' << int{m.BitsAny} << ',' << int{m.BitsAll} << "\r\n";
    }
  } else {
    text << "time_local,port,address";
    for (const char* name : names) {
      text << ',' << name;
    }
    text << ",status_bits,after_gap\r\n";
    if (data) {
      for (const HistorySample& s : data->Samples) {
        if (s.UtcMs < from || s.UtcMs >= to) {
          continue;
        }
        text << CsvTime(s.UtcMs) << ",COM" << int{s.Port} << ',' << int{s.Address};
        for (int i = 0; i < kHistorySeriesCount; ++i) {
          text << ',';
          // The comma is already written, so a sample without a temperature leaves an empty cell
          // and the columns still line up.
          if (i != kTemperatureC || (s.Flags & kSampleTemperature) != 0) {
            text << CsvNumber(s.Values[static_cast<std::size_t>(i)]);
          }
        }
        text << ',' << int{s.StatusBits} << ',' << ((s.Flags & kSampleAfterBreak) != 0 ? 1 : 0)
             << "\r\n";
      }
    }
  }
  // The stream buffers its text. Flushed first, so that an error on the last part, such as a full
  // disk, is seen by the check below.
  text.flush();
  return out.error() == QFileDevice::NoError;
}

bool HistoryWindow::SavePng(const QString& file) {
  // Renders the plot through paintEvent at its present size, so the picture holds the same strips,
  // marks and range as the screen. False comes back when the file could not be saved.
  return Plot->grab().save(file, "PNG");
}

}  // namespace zornik::ui
