// The history window's plot: a strip per reading with the gauges' zones, the periods on battery
// and without link shaded, the local time axis, the journal's events as marks and the cursor
// line; the wheel zooms and a drag pans. It paints what it is given: no file access.
#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "journal/HistoryColumns.h"
#include "ui/history/HistoryReader.h"

namespace zornik::ui {

// A mark of the time axis: its moment and its label in local time.
struct TimeTick {
  std::int64_t UtcMs = 0;
  QString Label;
};
// The marks of [fromMs, toMs) at local times that are whole multiples of `stepMs` (a divisor or
// a multiple of a day): midnights, whole hours..., each in the offset from UTC of its own moment.
std::vector<TimeTick> TimeAxisTicks(std::int64_t fromMs, std::int64_t toMs, std::int64_t stepMs);

// The plot: strips, axis, shading, marks and cursor. No file access.
class HistoryPlot : public QWidget {
  Q_OBJECT
 public:
  // The range's span: at least a minute, at most two years.
  static constexpr std::int64_t kMinSpanMs = 60'000;
  static constexpr std::int64_t kMaxSpanMs = 2 * 366 * 86'400'000LL;

  explicit HistoryPlot(QWidget* parent = nullptr);

  void SetData(std::shared_ptr<const HistoryData> data);
  const std::shared_ptr<const HistoryData>& Data() const { return data_; }
  // The range shown; emits RangeChanged.
  void SetRange(std::int64_t fromMs, std::int64_t toMs);
  std::int64_t FromMs() const { return fromMs_; }
  std::int64_t ToMs() const { return toMs_; }
  // Zooms by `factor` (< 1 in) about the moment at x; pans by dx pixels.
  void ZoomAt(int x, double factor);
  void PanBy(int dx);
  // Now: columns after it are not shaded as without link.
  void SetNow(std::int64_t nowMs);
  // The cursor line at x (nothing: none), and what it reads.
  void SetCursorX(std::optional<int> x);
  QString CursorText() const;
  // The event mark at (x, y), if any, and its text.
  QString EventTextAt(const QPoint& point) const;
  // The columns of the last paint.
  const HistoryColumns& Columns() const { return columns_; }
  // The plot's area: x of its first column and its width.
  QRect PlotArea() const;

 signals:
  void RangeChanged(std::int64_t fromMs, std::int64_t toMs);
  // The plot's range set by the window itself (a preset, following the time, fitting the data).
  void ShowRange(std::int64_t fromMs, std::int64_t toMs);
  // While fitting: the span from the oldest record shown up to `now`, a tenth more, at least a
  // minute and at most the preset (the preset while nothing is recorded).
  void Fit(std::int64_t now);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void MakeColumns();
  std::int64_t TimeAt(int x) const;

  std::shared_ptr<const HistoryData> data_;
  std::int64_t fromMs_ = 0;
  std::int64_t toMs_ = 3'600'000;
  std::int64_t nowMs_ = 0;
  HistoryColumns columns_;
  std::optional<int> cursorX_;
  std::optional<int> dragX_;
};

}  // namespace zornik::ui
