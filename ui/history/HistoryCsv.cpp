/*
 * Writes the part of a history that falls in a time span to a CSV file, as one row per minute with
 * minimum, mean and maximum, or as one row per sample. The export runs that writer on its own
 * thread, which shares ownership of the data, so the history outlives the write. The result
 * reaches the caller through the callback alone.
 */
#include "ui/history/HistoryCsv.h"

#include <QDateTime>
#include <QFile>
#include <QTextStream>

#include <cstddef>
#include <utility>

#include "journal/HistoryFormat.h"

namespace zornik::ui {

namespace {

QString CsvTime(std::int64_t utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs).toString(Qt::ISODateWithMs);
}

// Seven significant digits hide the noise of widening a float: 26.8F gives 26.8, not 26.79999924.
// The decimal sign is a point in every locale, so it can't be taken for a field separator.
QString CsvNumber(float v) {
  return QString::number(static_cast<double>(v), 'g', 7);
}

}  // namespace

bool WriteHistoryCsv(const std::shared_ptr<const HistoryData>& data, std::int64_t from,
                     std::int64_t to, const QString& file) {
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    return false;
  }
  QTextStream text(&out);
  text.setEncoding(QStringConverter::Utf8);
  // The order must follow the series indices, since the rows fill these columns by index.
  static const char* names[] = {"battery_v", "supply_v", "current_a", "charge_pct",
                                "temperature_c"};
  if (data && data->Minutes) {
    text << "minute_local,port,address,samples";
    for (const char* name : names) {
      text << ',' << name << "_min," << name << "_mean," << name << "_max";
    }
    text << ",status_bits_any,status_bits_all\r\n";
    for (const HistoryMinute& m : data->MinuteRecords) {
      // The span is half open: a record at `to` is left out, so adjoining spans share no row.
      if (m.UtcMs < from || m.UtcMs >= to) {
        continue;
      }
      text << CsvTime(m.UtcMs) << ",COM" << int{m.Port} << ',' << int{m.Address} << ','
           << int{m.Count};
      for (int i = 0; i < kHistorySeriesCount; ++i) {
        const auto k = static_cast<std::size_t>(i);
        if (i == kTemperatureC && m.TemperatureCount == 0) {
          // Three empty fields keep the status columns in place.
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
    // Null data still yields a header and counts as success.
    if (data) {
      for (const HistorySample& s : data->Samples) {
        if (s.UtcMs < from || s.UtcMs >= to) {
          continue;
        }
        text << CsvTime(s.UtcMs) << ",COM" << int{s.Port} << ',' << int{s.Address};
        for (int i = 0; i < kHistorySeriesCount; ++i) {
          text << ',';
          if (i != kTemperatureC || (s.Flags & kSampleTemperature) != 0) {
            text << CsvNumber(s.Values[static_cast<std::size_t>(i)]);
          }
        }
        text << ',' << int{s.StatusBits} << ',' << ((s.Flags & kSampleAfterBreak) != 0 ? 1 : 0)
             << "\r\n";
      }
    }
  }
  // Buffered text must reach the file before its error is read, or a full disk would pass as
  // success.
  text.flush();
  return out.error() == QFileDevice::NoError;
}

void HistoryCsvExport::Start(std::shared_ptr<const HistoryData> data, std::int64_t fromMs,
                             std::int64_t toMs, const QString& file,
                             std::function<void(bool written)> done) {
  if (thread_.joinable()) {
    thread_.join();  // done already: it has told its outcome
  }
  // A year of minutes is half a million lines: written on a thread, the window goes on.
  thread_ = std::jthread([data = std::move(data), fromMs, toMs, file, done = std::move(done)] {
    // The callback runs on the worker thread, not on the caller's.
    done(WriteHistoryCsv(data, fromMs, toMs, file));
  });
}

}  // namespace zornik::ui
