// The history window ("Журнал" → "История..."): the five readings of one device (the one the
// program polls, or one picked in the device box) on one time axis in local time, a strip each with
// the gauges' zone colours and units, the periods on battery and without link shaded, the journal's
// events as marks (their text on hover), presets of 1 h to 1 year, the wheel zooming and a drag
// panning the time axis, a cursor line reading every value, and the range shown saved as CSV or
// PNG. The files are read on a thread of the window's own (ui/HistoryReader.h: a refresh reads only
// what was written since the read before), so the window's thread never waits on a big read, and
// a read under way is never given up for a newer request: its data is shown, and the refresh
// that follows the time waits for it; each paint brings the data down to the pixel columns
// (journal/HistoryColumns.h), from the per-minute records beyond 6 h.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "journal/EventRecord.h"
#include "journal/History.h"
#include "journal/HistoryColumns.h"
#include "ui/HistoryReader.h"

namespace zornik {
class MonitorEngine;
}

namespace zornik::ui {

// The device the program polls, as its history records it; nothing before one is chosen.
std::optional<HistoryDevice> ChosenDevice(const MonitorEngine& engine);

// The records of `data` in [fromMs, toMs) as CSV: the samples, or one line per minute; false when
// the file cannot be written. Any thread.
bool WriteHistoryCsv(const std::shared_ptr<const HistoryData>& data, std::int64_t fromMs,
                     std::int64_t toMs, const QString& file);

// Ranges up to this long are read per second, longer ones per minute.
bool UsesMinutes(std::int64_t spanMs);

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

class HistoryWindow : public QWidget {
  Q_OBJECT
 public:
  // `dataFolder` holds history/ and the journal. `now` gives the UTC time in ms (the tests' own).
  explicit HistoryWindow(std::filesystem::path dataFolder, std::function<std::int64_t()> now = {},
                         QWidget* parent = nullptr);
  ~HistoryWindow() override;

  void ShowWindow();
  // Where the window learns which device the program polls (called at each read): its history is
  // shown until the user picks another in the device box. Without it, or while it gives nothing,
  // the device of the newest sample when the window first read is kept.
  void SetProgramDevice(std::function<std::optional<HistoryDevice>()> device);
  // Each second while shown (the window's timer): the time moves on, and a range that follows it
  // reads what is new.
  void Follow();
  // Called on the reader thread as each read begins (the tests hold a read there).
  void SetBeforeRead(std::function<void()> hook);
  // A preset: the last `spanMs` up to now, followed as time goes on.
  void ShowLast(std::int64_t spanMs);
  // The range shown, written as CSV (the samples, or the minutes beyond 6 h); false when the file
  // cannot be written.
  bool ExportCsv(const QString& file) const;
  // The same on a thread of its own (what "Экспорт CSV..." does): Exported tells the outcome.
  void StartCsvExport(const QString& file);
  bool SavePng(const QString& file);

  HistoryPlot* Plot;
  std::vector<QPushButton*> PresetButtons;
  QComboBox* DeviceBox;  // the devices met in the history; the one shown is current
  QPushButton* CsvButton;
  QPushButton* PngButton;
  QLabel* StatusLabel;

 signals:
  // A read has been shown.
  void Loaded();
  // "Экспорт CSV..." has written its file (or could not).
  void Exported(bool written);

 private:
  struct Request {
    std::int64_t FromMs = 0;
    std::int64_t ToMs = 0;
    bool Minutes = false;
    std::optional<HistoryDevice> Device;  // nothing: the newest sample's
    unsigned Serial = 0;
  };
  void RangeChanged(std::int64_t fromMs, std::int64_t toMs);
  // The plot's range set by the window itself (a preset, following the time, fitting the data).
  void ShowRange(std::int64_t fromMs, std::int64_t toMs);
  // While fitting: the span from the oldest record shown up to `now`, a tenth more, at least a
  // minute and at most the preset (the preset while nothing is recorded).
  void Fit(std::int64_t now);
  void Ask(std::int64_t fromMs, std::int64_t toMs, bool force);
  void ReadLoop(std::stop_token stop);
  void Show(std::shared_ptr<const HistoryData> data, const Request& request);
  // The device to show: the one picked in the box, else the program's, else the one found first.
  std::optional<HistoryDevice> WantedDevice() const;
  void FillDeviceBox(const std::vector<HistoryDevice>& met);
  void DevicePicked(int index);

  std::filesystem::path dataFolder_;
  std::function<std::int64_t()> now_;
  bool following_ = true;
  std::int64_t followSpanMs_ = 3'600'000;
  std::int64_t presetSpanMs_ = 3'600'000;  // the last preset or the user's span
  bool fitting_ = false;                   // opened: the span the data covers, up to the preset
  std::optional<std::int64_t> fitFromMs_;  // the oldest record of the data shown
  bool ownChange_ = false;                 // ShowRange is setting the plot's range
  std::int64_t lastFollowReadMs_ = 0;
  bool reading_ = false;  // the newest read asked is not yet shown
  QTimer followTimer_;
  std::function<std::optional<HistoryDevice>()> programDevice_;
  std::optional<HistoryDevice> picked_;  // in the device box
  std::optional<HistoryDevice> found_;   // the newest sample's at the first read
  std::vector<HistoryDevice> devices_;   // in the device box

  std::mutex mutex_;
  std::condition_variable_any wake_;
  std::optional<Request> request_;  // the newest not yet taken by the reader
  unsigned serial_ = 0;             // of the newest asked
  std::optional<Request> asked_;    // the newest asked (taken or not)
  std::function<void()> beforeRead_;
  HistoryReader history_;  // the reader thread's alone
  bool exporting_ = false;
  std::jthread exporter_;
  std::jthread reader_;
};

}  // namespace zornik::ui
