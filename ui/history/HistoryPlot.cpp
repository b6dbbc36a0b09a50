#include "ui/history/HistoryPlot.h"

#include <QDateTime>
#include <QFontMetrics>
#include <QLine>
#include <QMouseEvent>
#include <QPainter>
#include <QStringList>
#include <QToolTip>
#include <QWheelEvent>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <span>
#include <utility>

#include "journal/EventNames.h"
#include "journal/HistoryFormat.h"
#include "protocol/DeviceState.h"
#include "ui/display/Gauges.h"

namespace zornik::ui {

namespace {

constexpr std::int64_t kHourMs = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHourMs;

// The plot's margins: the values' labels on the left, the event marks above, the time below.
constexpr int kLeft = 64;
constexpr int kRight = 8;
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
  std::span<const display::Zone> Zones;
};

// The charge current gauge has one colour and no zones.
constexpr display::Zone kChargeCurrentZones[] = {
    {std::numeric_limits<float>::infinity(), display::Bound::kClosed,
     display::kChargeCurrentGauge.color, display::kNeverWhole}};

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

// The plot's area in a widget of `size`: inside the margins.
QRect PlotAreaOf(const QSize& size) {
  return QRect(kLeft, kTop, std::max(size.width() - kLeft - kRight, 1),
               std::max(size.height() - kTop - kBottom, kHistorySeriesCount));
}

// The time axis' step: the smallest from the list whose ticks lie `minPixels` apart.
std::int64_t TickStep(std::int64_t spanMs, int width, int minPixels) {
  static constexpr std::int64_t steps[] = {
      5000,         10'000,  15'000,     30'000,     60'000,      120'000,     300'000,
      600'000,      900'000, 1'800'000,  kHourMs,    2 * kHourMs, 3 * kHourMs, 6 * kHourMs,
      12 * kHourMs, kDayMs,  2 * kDayMs, 7 * kDayMs, 14 * kDayMs, 30 * kDayMs, 91 * kDayMs};
  for (const std::int64_t step : steps) {
    if (static_cast<double>(step) * width / static_cast<double>(spanMs) >= minPixels) {
      return step;
    }
  }
  return 182 * kDayMs;
}

// The local time's offset from UTC at a moment, in ms.
std::int64_t OffsetMsAt(std::int64_t utcMs) {
  return static_cast<std::int64_t>(Local(utcMs).offsetFromUtc()) * 1000;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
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
  if (when.time().hour() == 0 && when.time().minute() == 0) {
    return when.toString(QStringLiteral("dd.MM"));
  }
  return when.toString(QStringLiteral("HH:mm"));
}

// ---------------------------------------------------------------------------------------------
// The parts of a paint, in the order drawn.

// A run of columns shaded: without link (no sample, up to now) or on battery.
struct Run {
  int From, To;
  QColor Color;
};

// The periods without link (no sample, up to the column of now) and on battery, in runs of
// columns.
std::vector<Run> ShadedRuns(const HistoryColumns& columns, int nowCol) {
  std::vector<Run> shaded;
  const int n = columns.Count;
  const QColor noLink(150, 150, 150, 110);
  const QColor onBattery(255, 150, 0, 120);
  const auto kindOf = [&](int c) {
    const auto k = static_cast<std::size_t>(c);
    if (!columns.Linked[k]) {
      return c <= nowCol ? 1 : 0;
    }
    return (columns.Bits[k] & kBitOnBattery) != 0 ? 2 : 0;
  };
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
  return shaded;
}

// A strip and the values its height covers, bottom to top.
struct StripScale {
  QRect Strip;
  float Lo = 0.0F;
  float Hi = 0.0F;

  int YOf(float v) const {
    const double share = (static_cast<double>(v) - Lo) / (static_cast<double>(Hi) - Lo);
    return Strip.bottom() -
           static_cast<int>(std::lround(std::clamp(share, -0.01, 1.01) * (Strip.height() - 1)));
  }
};

// The strip's values: from the least to the greatest value shown, at least the look's least span
// about their middle, and a little more either side.
StripScale ScaleOf(const QRect& strip, const StripLook& look, const SeriesColumns& s, int n) {
  float lo = std::numeric_limits<float>::infinity();
  float hi = -lo;
  for (int c = 0; c < n; ++c) {
    const auto k = static_cast<std::size_t>(c);
    if (s.Has[k] && std::isfinite(s.Min[k]) && std::isfinite(s.Max[k])) {
      lo = std::min(lo, s.Min[k]);
      hi = std::max(hi, s.Max[k]);
    }
  }
  if (!(lo <= hi)) {
    lo = 0.0F;
    hi = look.MinSpan;
  }
  if (hi - lo < look.MinSpan) {
    const float mid = (hi + lo) / 2;
    lo = mid - look.MinSpan / 2;
    hi = mid + look.MinSpan / 2;
  }
  const float pad = (hi - lo) * 0.06F;
  lo -= pad;
  hi += pad;
  return StripScale{strip, lo, hi};
}

// Behind the line: the gauge's zones as light bands, the shaded runs, and the strip's frame.
void PaintStripBack(QPainter& p, const StripLook& look, const StripScale& scale,
                    const std::vector<Run>& shaded) {
  const QRect& strip = scale.Strip;
  float zoneFrom = -1e9F;
  for (const display::Zone& zone : look.Zones) {
    const bool last = &zone == &look.Zones.back();
    const float a = std::max(zoneFrom, scale.Lo);
    const float b = last ? scale.Hi : std::min(zone.upTo, scale.Hi);
    if (a < b) {
      QColor tint = QColor::fromRgb(zone.color);
      tint.setAlpha(40);
      p.fillRect(QRect(QPoint(strip.left(), scale.YOf(b)), QPoint(strip.right(), scale.YOf(a))),
                 tint);
    }
    zoneFrom = zone.upTo;
  }
  for (const Run& run : shaded) {
    p.fillRect(QRect(strip.left() + run.From, strip.top(), run.To - run.From, strip.height()),
               run.Color);
  }
  p.setPen(QColor(150, 150, 150));
  p.drawRect(strip.adjusted(0, 0, -1, -1));
}

// The reading's line: per column from its minimum to its maximum, joined to the column before
// where the data runs on (a gap is left open). `lines` is room to reuse from strip to strip.
void PaintSeries(QPainter& p, const SeriesColumns& s, int n, const StripScale& scale,
                 std::vector<QLine>& lines) {
  const QRect& strip = scale.Strip;
  lines.clear();
  int previous = -1;
  for (int c = 0; c < n; ++c) {
    const auto k = static_cast<std::size_t>(c);
    if (!s.Has[k]) {
      continue;
    }
    const int x = strip.left() + c;
    if (s.Joined[k] && previous >= 0) {
      const auto pk = static_cast<std::size_t>(previous);
      lines.emplace_back(strip.left() + previous, scale.YOf(s.Last[pk]), x, scale.YOf(s.First[k]));
    }
    lines.emplace_back(x, scale.YOf(s.Max[k]), x, scale.YOf(s.Min[k]));
    previous = c;
  }
  // Two pixels wide and dark, on a light edge of a pixel that sets it apart from the bands and
  // the shading; inside the strip.
  p.setClipRect(strip.adjusted(1, 1, -1, -1));
  p.setPen(QPen(QColor(255, 255, 255, 200), 4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawLines(lines.data(), static_cast<int>(lines.size()));
  p.setPen(QPen(QColor(0, 0, 110), 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.drawLines(lines.data(), static_cast<int>(lines.size()));
  p.setClipping(false);
}

// The strip's title and unit, and its range's labels in the left margin.
void PaintStripLabels(QPainter& p, const StripLook& look, const StripScale& scale) {
  const QRect& strip = scale.Strip;
  p.setPen(Qt::black);
  p.drawText(strip.adjusted(4, 1, 0, 0), Qt::AlignLeft | Qt::AlignTop,
             QString::fromUtf8(look.Title) + QStringLiteral(", ") + QString::fromUtf8(look.Unit));
  const QRect labels(0, strip.top(), kLeft - 4, strip.height());
  p.drawText(labels, Qt::AlignRight | Qt::AlignTop,
             QString::number(static_cast<double>(scale.Hi), 'f', look.Decimals));
  p.drawText(labels, Qt::AlignRight | Qt::AlignBottom,
             QString::number(static_cast<double>(scale.Lo), 'f', look.Decimals));
}

// The time axis below the strips, in local time.
void PaintTimeAxis(QPainter& p, const QFontMetrics& metrics, const QRect& area,
                   const HistoryColumns& columns, std::int64_t fromMs, std::int64_t toMs) {
  const std::int64_t span = toMs - fromMs;
  const std::int64_t step =
      TickStep(span, area.width(), metrics.horizontalAdvance(QStringLiteral("00.00.00 ")) + 10);
  p.setPen(QColor(120, 120, 120));
  for (const TimeTick& tick : TimeAxisTicks(fromMs, toMs, step)) {
    const int x = area.left() + columns.ColumnOf(tick.UtcMs);
    p.drawLine(x, area.bottom() + 1, x, area.bottom() + 4);
    const int w = metrics.horizontalAdvance(tick.Label);
    p.drawText(QRect(x - w / 2, area.bottom() + 4, w + 1, kBottom - 4), Qt::AlignCenter,
               tick.Label);
  }
}

// The journal's events as marks above the strips, with a faint line down across them.
void PaintEventMarks(QPainter& p, const std::vector<EventRecord>& events,
                     const HistoryColumns& columns, const QRect& area) {
  for (const EventRecord& e : events) {
    const int c = columns.ColumnOf(e.UtcMs);
    if (c < 0 || c >= columns.Count) {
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

// The cursor line at x and, beside it, what it reads.
void PaintCursor(QPainter& p, const QFontMetrics& metrics, const QRect& area, int x,
                 const QString& text) {
  p.setPen(QPen(Qt::black, 1, Qt::DashLine));
  p.drawLine(x, area.top(), x, area.bottom());
  const QRect box =
      metrics.boundingRect(QRect(0, 0, 600, 400), Qt::AlignLeft, text).adjusted(-4, -3, 4, 3);
  QRect placed = box.translated(x + 8 - box.left(), area.top() + 4 - box.top());
  if (placed.right() > area.right()) {
    placed.moveRight(x - 8);
  }
  p.fillRect(placed, QColor(255, 255, 240, 235));
  p.setPen(QColor(120, 120, 120));
  p.drawRect(placed.adjusted(0, 0, -1, -1));
  p.setPen(Qt::black);
  p.drawText(placed.adjusted(4, 3, -4, -3), Qt::AlignLeft, text);
}

}  // namespace

HistoryPlot::HistoryPlot(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryPlot"));
  setMouseTracking(true);
  setMinimumSize(400, 300);
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void HistoryPlot::SetData(std::shared_ptr<const HistoryData> data) {
  data_ = std::move(data);
  update();
}

void HistoryPlot::SetRange(std::int64_t fromMs, std::int64_t toMs) {
  const std::int64_t span = std::clamp(toMs - fromMs, kMinSpanMs, kMaxSpanMs);
  toMs = fromMs + span;
  if (fromMs == fromMs_ && toMs == toMs_) {
    return;
  }
  fromMs_ = fromMs;
  toMs_ = toMs;
  update();
  emit RangeChanged(fromMs_, toMs_);
}

QRect HistoryPlot::PlotArea() const {
  return PlotAreaOf(size());
}

std::int64_t HistoryPlot::TimeAt(int x) const {
  const QRect area = PlotArea();
  return fromMs_ + (toMs_ - fromMs_) * (x - area.left()) / area.width();
}

void HistoryPlot::ZoomAt(int x, double factor) {
  const std::int64_t t = TimeAt(x);
  const double span = static_cast<double>(toMs_ - fromMs_) * factor;
  const double clamped =
      std::clamp(span, static_cast<double>(kMinSpanMs), static_cast<double>(kMaxSpanMs));
  const double share = static_cast<double>(t - fromMs_) / static_cast<double>(toMs_ - fromMs_);
  const auto from = t - static_cast<std::int64_t>(clamped * share);
  SetRange(from, from + static_cast<std::int64_t>(clamped));
}

void HistoryPlot::PanBy(int dx) {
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
  const int col = *cursorX_ - area.left();
  QString text = Local(TimeAt(*cursorX_)).toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const SeriesColumns& s = columns_.Series[static_cast<std::size_t>(i)];
    text += QStringLiteral("\n") + QString::fromUtf8(Looks()[static_cast<std::size_t>(i)].Title) +
            QStringLiteral(": ");
    // A column between two samples with no gap reads the sample before it.
    int from = col;
    while (from >= 0 && from < columns_.Count && !s.Has[static_cast<std::size_t>(from)] &&
           columns_.Linked[static_cast<std::size_t>(from)]) {
      --from;
    }
    if (from >= 0 && from < columns_.Count && s.Has[static_cast<std::size_t>(from)] &&
        (from == col || columns_.Linked[static_cast<std::size_t>(col)])) {
      const auto c = static_cast<std::size_t>(from);
      text += ValueText(i, s.Last[c]);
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
  if (!data_ || point.y() > kTop + 2) {
    return {};
  }
  QStringList lines;
  for (const EventRecord& e : data_->Events) {
    const int x = PlotArea().left() + columns_.ColumnOf(e.UtcMs);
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

// Within a stretch of one offset the marks are the moments whose local time is a multiple of the
// step. A mark met in another offset than the one it was placed with lies past a change of the
// clocks: the change is found (to the millisecond, by halving) and the marks go on from it in the
// new offset, so a local time that happens twice (the clocks set back) has a mark each time and
// one that never happens (set forward) has none.
std::vector<TimeTick> TimeAxisTicks(std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs) {
  std::vector<TimeTick> ticks;
  std::int64_t from = fromMs;  // the ticks after it, in its offset
  std::int64_t offset = OffsetMsAt(from);
  std::int64_t local = (FloorDiv(from + offset, stepMs) + 1) * stepMs;
  while (local - offset < toMs) {
    const std::int64_t t = local - offset;
    if (OffsetMsAt(t) != offset) {
      std::int64_t same = from;  // in the old offset
      std::int64_t changed = t;  // in another
      while (changed - same > 1) {
        const std::int64_t mid = same + (changed - same) / 2;
        (OffsetMsAt(mid) == offset ? same : changed) = mid;
      }
      from = changed;
      offset = OffsetMsAt(changed);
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
  MakeColumns();
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  const QRect area = PlotArea();
  const int n = columns_.Count;
  const int stripHeight =
      (area.height() - (kHistorySeriesCount - 1) * kStripGap) / kHistorySeriesCount;
  p.fillRect(area, Qt::white);
  const std::vector<Run> shaded = ShadedRuns(columns_, columns_.ColumnOf(nowMs_));

  const QFontMetrics metrics(font());
  std::vector<QLine> lines;
  for (int i = 0; i < kHistorySeriesCount; ++i) {
    const auto si = static_cast<std::size_t>(i);
    const StripLook& look = Looks()[si];
    const SeriesColumns& s = columns_.Series[si];
    const QRect strip(area.left(), area.top() + i * (stripHeight + kStripGap), area.width(),
                      stripHeight);
    const StripScale scale = ScaleOf(strip, look, s, n);
    PaintStripBack(p, look, scale, shaded);
    PaintSeries(p, s, n, scale, lines);
    PaintStripLabels(p, look, scale);
  }
  PaintTimeAxis(p, metrics, area, columns_, fromMs_, toMs_);
  if (data_) {
    PaintEventMarks(p, data_->Events, columns_, area);
  }
  if (cursorX_ && area.contains(*cursorX_, area.top())) {
    PaintCursor(p, metrics, area, *cursorX_, CursorText());
  }
}

void HistoryPlot::wheelEvent(QWheelEvent* event) {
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

}  // namespace zornik::ui
