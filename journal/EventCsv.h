// One record as one line of events.csv: RFC 4180 fields, UTF-8, '.' as the decimal mark, the line
// ended by CR LF. A field holds no line break (one is written as a space), so every record is one
// line and a reader can go by lines.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "journal/EventRecord.h"

namespace zornik {

// The first line of every events file, without its line end.
inline constexpr std::string_view kEventsHeader =
    "seq,utc,local,port,address,event,text,detail,battery_v,supply_v,current_a,charge_pct,"
    "temperature_c,status_bits";

// "2026-12-16T01:02:03.456Z"
std::string FormatUtc(std::int64_t utcMs);
// "2026-12-16T04:02:03.456+03:00": the local time at `utcMs` with its offset.
std::string FormatLocal(std::int64_t utcMs, int offsetMinutes);
// For file names, no ':' (Windows forbids it): "2026-12-16T01-02-03.456Z".
std::string FormatUtcForFileName(std::int64_t utcMs);

// The record's line, CR LF included.
std::string FormatEventLine(const EventRecord& record);

// A line (without its line end) read back; nothing when it is not a whole record: a header, a
// line cut short, a field that does not read as its column's value.
std::optional<EventRecord> ParseEventLine(std::string_view line);

// The line's fields as RFC 4180 reads them; nothing when a quote is left open or stray.
std::optional<std::vector<std::string>> SplitCsvLine(std::string_view line);

// A field as RFC 4180 writes it: quoted when it holds a comma, a quote or a line break.
std::string CsvField(std::string_view text);

}  // namespace zornik
