// The history window's CSV export: the range shown written as the samples, or one line per
// minute, and the thread that writes it while the window goes on.
#pragma once

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "ui/history/HistoryReader.h"

namespace zornik::ui {

// The records of `data` in [fromMs, toMs) as CSV: the samples, or one line per minute; false when
// the file cannot be written. Any thread.
bool WriteHistoryCsv(const std::shared_ptr<const HistoryData>& data, std::int64_t fromMs,
                     std::int64_t toMs, const QString& file);

// WriteHistoryCsv on a thread of its own. One export at a time: the caller starts the next once
// the last has told its outcome.
class HistoryCsvExport {
 public:
  // Joins the thread (an export under way is finished first).
  ~HistoryCsvExport() = default;

  // `done` is called on the export's thread with the outcome.
  void Start(std::shared_ptr<const HistoryData> data, std::int64_t fromMs, std::int64_t toMs,
             const QString& file, std::function<void(bool written)> done);

 private:
  std::jthread thread_;
};

}  // namespace zornik::ui
