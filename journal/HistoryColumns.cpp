#include "journal/HistoryColumns.h"

#include <algorithm>

namespace zornik {

namespace {

HistoryColumns Empty(std::int64_t fromMs, std::int64_t toMs, int columns) {
  HistoryColumns c;
  c.Count = std::max(columns, 0);
  c.FromMs = fromMs;
  c.ToMs = std::max(toMs, fromMs + 1);
  const auto n = static_cast<std::size_t>(c.Count);
  for (SeriesColumns& s : c.Series) {
    s.Min.assign(n, 0.0F);
    s.Max.assign(n, 0.0F);
    s.First.assign(n, 0.0F);
    s.Last.assign(n, 0.0F);
    s.Has.assign(n, 0);
    s.Joined.assign(n, 0);
  }
  c.Bits.assign(n, 0);
  c.Has.assign(n, 0);
  c.Linked.assign(n, 0);
  return c;
}

// Columns without a sample between two columns whose samples run on (narrow columns, a sample a
// second) are linked, with the bits of the column before.
void Link(HistoryColumns& c) {
  const SeriesColumns& battery = c.Series[kBatteryV];
  int last = -1;
  for (int col = 0; col < c.Count; ++col) {
    const auto k = static_cast<std::size_t>(col);
    if (!c.Has[k]) {
      continue;
    }
    c.Linked[k] = 1;
    if (last >= 0 && battery.Joined[k]) {
      for (int between = last + 1; between < col; ++between) {
        const auto b = static_cast<std::size_t>(between);
        c.Linked[b] = 1;
        c.Bits[b] = c.Bits[static_cast<std::size_t>(last)];
      }
    }
    last = col;
  }
}

// The column of each of a rising sequence of moments, without a division for each: the column's
// end is kept and moved on while a moment lies beyond it.
class ColumnWalk {
 public:
  explicit ColumnWalk(const HistoryColumns& c) : c_(c) {}
  std::size_t Of(std::int64_t utcMs) {
    if (col_ < 0 || utcMs < startMs_ || utcMs >= endMs_) {
      col_ = c_.ColumnOf(utcMs);
      startMs_ = StartOf(col_);
      endMs_ = StartOf(col_ + 1);
    }
    return static_cast<std::size_t>(col_);
  }

 private:
  // The first moment of column `col`: the least t with ColumnOf(t) == col.
  std::int64_t StartOf(int col) const {
    const std::int64_t span = c_.ToMs - c_.FromMs;
    const std::int64_t product = static_cast<std::int64_t>(col) * span;
    return c_.FromMs + (product + c_.Count - 1) / c_.Count;
  }

  const HistoryColumns& c_;
  int col_ = -1;
  std::int64_t startMs_ = 0;
  std::int64_t endMs_ = 0;
};

// One value (or a range lo..hi entered at `first`, left at `last`) into a column.
void Put(SeriesColumns& s, std::size_t col, float lo, float hi, float first, float last,
         bool runsOn) {
  if (!s.Has[col]) {
    s.Has[col] = 1;
    s.Min[col] = lo;
    s.Max[col] = hi;
    s.First[col] = first;
    s.Joined[col] = runsOn ? 1 : 0;
  } else {
    s.Min[col] = std::min(s.Min[col], lo);
    s.Max[col] = std::max(s.Max[col], hi);
  }
  s.Last[col] = last;
}

}  // namespace

int HistoryColumns::ColumnOf(std::int64_t utcMs) const {
  const std::int64_t span = ToMs - FromMs;
  const std::int64_t offset = utcMs - FromMs;
  const std::int64_t col = offset >= 0 ? offset * Count / span : (offset * Count - span + 1) / span;
  return static_cast<int>(std::clamp<std::int64_t>(col, -1, Count));
}

HistoryColumns ColumnsOfSamples(std::span<const HistorySample> samples, std::int64_t fromMs,
                                std::int64_t toMs, int columns) {
  HistoryColumns c = Empty(fromMs, toMs, columns);
  if (c.Count == 0) {
    return c;
  }
  auto it = std::lower_bound(samples.begin(), samples.end(), fromMs,
                             [](const HistorySample& s, std::int64_t t) { return s.UtcMs < t; });
  // Whether the first sample in range runs on from the one before it.
  const HistorySample* previous = it != samples.begin() ? &*(it - 1) : nullptr;
  std::array<const HistorySample*, kHistorySeriesCount> previousOf{};
  previousOf.fill(previous);
  if (previous && (previous->Flags & kSampleTemperature) == 0) {
    previousOf[kTemperatureC] = nullptr;
  }
  ColumnWalk walk(c);
  for (; it != samples.end() && it->UtcMs < toMs; ++it) {
    const HistorySample& s = *it;
    if (s.UtcMs < fromMs) {
      continue;  // the system's clock was set back: kept, but before the range
    }
    const std::size_t col = walk.Of(s.UtcMs);
    c.Has[col] = 1;
    c.Bits[col] |= s.StatusBits;
    const bool broken = (s.Flags & kSampleAfterBreak) != 0;
    for (int i = 0; i < kHistorySeriesCount; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (i == kTemperatureC && (s.Flags & kSampleTemperature) == 0) {
        previousOf[k] = nullptr;  // the sensor is away: a gap in this reading alone
        continue;
      }
      const bool runsOn =
          !broken && previousOf[k] != nullptr && s.UtcMs - previousOf[k]->UtcMs <= kSampleGapMs;
      Put(c.Series[k], col, s.Values[k], s.Values[k], s.Values[k], s.Values[k], runsOn);
      previousOf[k] = &s;
    }
  }
  Link(c);
  return c;
}

HistoryColumns ColumnsOfMinutes(std::span<const HistoryMinute> minutes, std::int64_t fromMs,
                                std::int64_t toMs, int columns) {
  HistoryColumns c = Empty(fromMs, toMs, columns);
  if (c.Count == 0) {
    return c;
  }
  auto it = std::lower_bound(minutes.begin(), minutes.end(), fromMs,
                             [](const HistoryMinute& m, std::int64_t t) { return m.UtcMs < t; });
  std::array<std::int64_t, kHistorySeriesCount> previousOf{};
  const std::int64_t none = fromMs - 10 * kMsPerMinute;
  previousOf.fill(it != minutes.begin() ? (it - 1)->UtcMs : none);
  if (it != minutes.begin() && (it - 1)->TemperatureCount == 0) {
    previousOf[kTemperatureC] = none;
  }
  ColumnWalk walk(c);
  for (; it != minutes.end() && it->UtcMs < toMs; ++it) {
    const HistoryMinute& m = *it;
    if (m.UtcMs < fromMs) {
      continue;
    }
    const std::size_t col = walk.Of(m.UtcMs);
    c.Has[col] = 1;
    c.Bits[col] |= m.BitsAny;
    for (int i = 0; i < kHistorySeriesCount; ++i) {
      const auto k = static_cast<std::size_t>(i);
      if (i == kTemperatureC && m.TemperatureCount == 0) {
        previousOf[k] = none;
        continue;
      }
      const bool runsOn = m.UtcMs - previousOf[k] <= kMsPerMinute;
      Put(c.Series[k], col, m.Min[k], m.Max[k], m.Mean[k], m.Mean[k], runsOn);
      previousOf[k] = m.UtcMs;
    }
  }
  Link(c);
  return c;
}

}  // namespace zornik
