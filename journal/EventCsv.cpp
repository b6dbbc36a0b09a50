#include "journal/EventCsv.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace zornik {

namespace {

struct Civil {
  int Year;
  unsigned Month, Day, Hour, Minute, Second, Milli;
};

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

Civil ToCivil(std::int64_t ms) {
  using namespace std::chrono;
  const std::int64_t days = FloorDiv(ms, 86'400'000);
  const std::int64_t inDay = ms - days * 86'400'000;
  const year_month_day ymd{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(ymd.year()),
          static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(inDay / 3'600'000),
          static_cast<unsigned>(inDay / 60'000 % 60),
          static_cast<unsigned>(inDay / 1000 % 60),
          static_cast<unsigned>(inDay % 1000)};
}

std::string FormatCivil(std::int64_t ms, char timeSep) {
  const Civil c = ToCivil(ms);
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02u-%02uT%02u%c%02u%c%02u.%03u", c.Year, c.Month, c.Day, c.Hour,
                timeSep, c.Minute, timeSep, c.Second, c.Milli);
  return b;
}

// Digits [pos, pos+n) of `s` as a number; false when any is not a digit.
bool Digits(std::string_view s, std::size_t pos, std::size_t n, int& value) {
  if (pos + n > s.size()) {
    return false;
  }
  value = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') {
      return false;
    }
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// "YYYY-MM-DDTHH:MM:SS.mmm" at the start of `s`, as milliseconds on its own clock.
bool ParseCivil(std::string_view s, std::int64_t& ms) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, se = 0, milli = 0;
  if (s.size() < 23 || s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':' ||
      s[19] != '.' || !Digits(s, 0, 4, y) || !Digits(s, 5, 2, mo) || !Digits(s, 8, 2, d) ||
      !Digits(s, 11, 2, h) || !Digits(s, 14, 2, mi) || !Digits(s, 17, 2, se) ||
      !Digits(s, 20, 3, milli)) {
    return false;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)},
                           day{static_cast<unsigned>(d)}};
  if (!ymd.ok() || h > 23 || mi > 59 || se > 60) {
    return false;
  }
  const std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  ms = days * 86'400'000 + ((h * 60 + mi) * 60 + se) * std::int64_t{1000} + milli;
  return true;
}

std::string Number(float value) {
  char b[32];
  const auto r = std::to_chars(b, b + sizeof b, value);
  return std::string(b, r.ptr);
}

bool ReadFloat(const std::string& s, float& value) {
  if (s.empty()) {
    return false;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

template <typename T>
bool ReadInteger(const std::string& s, T& value, int base = 10) {
  if (s.empty()) {
    return false;
  }
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value, base);
  return r.ec == std::errc{} && r.ptr == s.data() + s.size();
}

}  // namespace

std::string FormatUtc(std::int64_t utcMs) {
  return FormatCivil(utcMs, ':') + "Z";
}

std::string FormatLocal(std::int64_t utcMs, int offsetMinutes) {
  const int a = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char zone[8];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', a / 60 % 100,
                a % 60);
  return FormatCivil(utcMs + offsetMinutes * std::int64_t{60'000}, ':') + zone;
}

std::string FormatUtcForFileName(std::int64_t utcMs) {
  return FormatCivil(utcMs, '-') + "Z";
}

std::string CsvField(std::string_view text) {
  bool quote = false;
  std::string out;
  out.reserve(text.size() + 2);
  for (char c : text) {
    if (c == '\r' || c == '\n') {
      c = ' ';  // one record, one line
    }
    if (c == ',' || c == '"') {
      quote = true;
    }
    if (c == '"') {
      out += '"';
    }
    out += c;
  }
  return quote ? '"' + out + '"' : out;
}

std::string FormatEventLine(const EventRecord& r) {
  std::string line;
  line.reserve(256);
  line += std::to_string(r.Seq);
  line += ',';
  line += FormatUtc(r.UtcMs);
  line += ',';
  line += FormatLocal(r.UtcMs, r.OffsetMinutes);
  line += ',';
  line += CsvField(r.Port);
  line += ',';
  if (r.Address != 0) {
    line += std::to_string(r.Address);
  }
  line += ',';
  line += CsvField(r.Event);
  line += ',';
  line += CsvField(r.Text);
  line += ',';
  line += CsvField(r.Detail);
  if (r.Readings) {
    const EventReadings& v = *r.Readings;
    char bits[8];
    std::snprintf(bits, sizeof bits, "0x%02X", unsigned{v.StatusBits});
    line += ',' + Number(v.BatteryV) + ',' + Number(v.SupplyV) + ',' + Number(v.CurrentA) + ',' +
            Number(v.ChargePct) + ',' + (v.TemperatureC ? Number(*v.TemperatureC) : "") + ',' +
            bits;
  } else {
    line += ",,,,,,";
  }
  line += "\r\n";
  return line;
}

std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line) {
  std::vector<std::string> fields(1);
  std::size_t i = 0;
  bool fieldStart = true;
  while (i < line.size()) {
    const char c = line[i];
    if (fieldStart && c == '"') {
      ++i;
      for (;;) {
        if (i >= line.size()) {
          return std::nullopt;  // the quote is never closed: the line was cut
        }
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            fields.back() += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        fields.back() += line[i++];
      }
      if (i < line.size() && line[i] != ',') {
        return std::nullopt;  // text after the closing quote
      }
      fieldStart = false;
      continue;
    }
    if (c == ',') {
      fields.emplace_back();
      fieldStart = true;
    } else if (c == '"') {
      return std::nullopt;  // a quote inside an unquoted field
    } else {
      fields.back() += c;
      fieldStart = false;
    }
    ++i;
  }
  return fields;
}

std::optional<EventRecord> ParseEventLine(std::string_view line) {
  if (!line.empty() && line.back() == '\r') {
    line.remove_suffix(1);
  }
  const auto fields = SplitCsvLine(line);
  if (!fields || fields->size() != 14) {
    return std::nullopt;
  }
  const std::vector<std::string>& f = *fields;
  EventRecord r;
  std::int64_t localMs = 0;
  if (!ReadInteger(f[0], r.Seq) || f[1].size() != 24 || f[1][23] != 'Z' ||
      !ParseCivil(f[1], r.UtcMs) || f[2].size() != 29 || !ParseCivil(f[2], localMs)) {
    return std::nullopt;
  }
  // The local time's offset: "+03:00", which must agree with the two times.
  int zh = 0, zm = 0;
  const std::string_view zone = std::string_view(f[2]).substr(23);
  if ((zone[0] != '+' && zone[0] != '-') || zone[3] != ':' || !Digits(zone, 1, 2, zh) ||
      !Digits(zone, 4, 2, zm)) {
    return std::nullopt;
  }
  r.OffsetMinutes = (zone[0] == '-' ? -1 : 1) * (zh * 60 + zm);
  if (localMs - r.UtcMs != r.OffsetMinutes * std::int64_t{60'000}) {
    return std::nullopt;
  }
  r.Port = f[3];
  if (!f[4].empty() && (!ReadInteger(f[4], r.Address) || r.Address < 1 || r.Address > 255)) {
    return std::nullopt;
  }
  if (f[5].empty()) {
    return std::nullopt;
  }
  r.Event = f[5];
  r.Text = f[6];
  r.Detail = f[7];
  const bool anyReading = !(f[8].empty() && f[9].empty() && f[10].empty() && f[11].empty() &&
                            f[12].empty() && f[13].empty());
  if (anyReading) {
    EventReadings v;
    unsigned bits = 0;
    if (!ReadFloat(f[8], v.BatteryV) || !ReadFloat(f[9], v.SupplyV) ||
        !ReadFloat(f[10], v.CurrentA) || !ReadFloat(f[11], v.ChargePct) || f[13].size() != 4 ||
        f[13][0] != '0' || f[13][1] != 'x' || !ReadInteger(f[13].substr(2), bits, 16)) {
      return std::nullopt;
    }
    v.StatusBits = static_cast<std::uint8_t>(bits);
    if (!f[12].empty()) {
      float t = 0.0F;
      if (!ReadFloat(f[12], t)) {
        return std::nullopt;
      }
      v.TemperatureC = t;
    }
    r.Readings = v;
  }
  return r;
}

}  // namespace zornik
