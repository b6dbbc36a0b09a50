// The history brought down to what a plot of `columns` pixel columns draws: per column and per
// reading the minimum, the maximum, the first and the last value, the status bits seen, and
// whether the data runs on from the previous column that has any (a gap is kept: never a line
// across a break or a missing stretch). From the per-second samples for short ranges and from
// the per-minute records beyond a few hours. Pure code.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "journal/HistoryFormat.h"

namespace zornik {

// Two samples further apart than this have a gap between them (the poll gives one a second).
inline constexpr std::int64_t kSampleGapMs = 3000;
// Ranges up to this long are drawn from the per-second samples, longer ones from the minutes.
inline constexpr std::int64_t kSecondsRangeMaxMs = 6 * 3'600'000LL;

struct SeriesColumns {
  std::vector<float> Min, Max, First, Last;  // meaningful where Has
  std::vector<std::uint8_t> Has;             // the column has a value of this reading
  std::vector<std::uint8_t> Joined;  // its first value runs on from the last of the column before
                                     // that has one, with no gap between
};

struct HistoryColumns {
  int Count = 0;
  std::int64_t FromMs = 0;
  std::int64_t ToMs = 0;
  std::array<SeriesColumns, kHistorySeriesCount> Series;
  std::vector<std::uint8_t> Bits;    // status bits set in any sample of the column; in a column
                                     // between two samples with no gap, those of the one before
  std::vector<std::uint8_t> Has;     // the column has any sample
  std::vector<std::uint8_t> Linked;  // it has a sample or lies between two with no gap

  // The column of a moment; may lie outside [0, Count).
  int ColumnOf(std::int64_t utcMs) const;
};

// The samples (in time order) of [fromMs, toMs) into `columns` columns.
HistoryColumns ColumnsOfSamples(std::span<const HistorySample> samples, std::int64_t fromMs,
                                std::int64_t toMs, int columns);
// The minutes (in time order) of [fromMs, toMs); a missing minute is a gap.
HistoryColumns ColumnsOfMinutes(std::span<const HistoryMinute> minutes, std::int64_t fromMs,
                                std::int64_t toMs, int columns);

}  // namespace zornik
