// The history window ("Журнал" → "История..."): the five readings of one device (the one the
// program polls, or one picked in the device box) on one time axis in local time, a strip each with
// the gauges' zone colours and units, the periods on battery and without link shaded, the journal's
// events as marks (their text on hover), presets of 1 h to 1 year, the wheel zooming and a drag
// panning the time axis, a cursor line reading every value, and the range shown saved as CSV or
// PNG. The files are read on a thread of the window's own (ui/HistoryLoad.h; ui/HistoryReader.h:
// a refresh reads only what was written since the read before), so the window's thread never
// waits on a big read, and a read under way is never given up for a newer request: its data is
// shown, and the refresh that follows the time waits for it; each paint brings the data down to
// the pixel columns (journal/HistoryColumns.h), from the per-minute records beyond 6 h. The plot
// is ui/HistoryPlot.h, the CSV export ui/HistoryCsv.h.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "journal/HistoryFormat.h"
#include "ui/history/HistoryCsv.h"
#include "ui/history/HistoryLoad.h"
#include "ui/history/HistoryPlot.h"
#include "ui/history/HistoryReader.h"

namespace zornik {
class MonitorEngine;
}

namespace zornik::ui {

// The device the program polls, as its history records it; nothing before one is chosen.
std::optional<HistoryDevice> ChosenDevice(const MonitorEngine& engine);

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
  // Where the window learns the user's names of the devices (empty: none), shown after their
  // port and address.
  void SetDeviceNames(std::function<QString(const HistoryDevice&)> name);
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
  void RangeChanged(std::int64_t fromMs, std::int64_t toMs);
  // The plot's range set by the window itself (a preset, following the time, fitting the data).
  void ShowRange(std::int64_t fromMs, std::int64_t toMs);
  // While fitting: the span from the oldest record shown up to `now`, a tenth more, at least a
  // minute and at most the preset (the preset while nothing is recorded).
  void Fit(std::int64_t now);
  void Ask(std::int64_t fromMs, std::int64_t toMs, bool force);
  void Show(std::shared_ptr<const HistoryData> data, const HistoryRequest& request);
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
  std::function<QString(const HistoryDevice&)> deviceName_;
  QString DeviceText(const HistoryDevice& device) const;
  std::optional<HistoryDevice> picked_;  // in the device box
  std::optional<HistoryDevice> found_;   // the newest sample's at the first read
  std::vector<HistoryDevice> devices_;   // in the device box

  unsigned serial_ = 0;                  // of the newest asked
  std::optional<HistoryRequest> asked_;  // the newest asked (taken or not)
  bool exporting_ = false;
  HistoryCsvExport exporter_;
  HistoryLoader loader_;  // last: its thread stops first
};

}  // namespace zornik::ui
