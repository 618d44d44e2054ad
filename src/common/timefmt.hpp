// The one stored text form of time: UTC ISO 8601 with milliseconds ("2025-03-01T08:05:09.042Z").
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zanur::timefmt {

std::string iso8601_utc_millis(std::int64_t ms);

// Milliseconds since the epoch, or nothing when `text` is not a time text. Days beyond
// a month's end and second 60 count on into the next day or minute.
std::optional<std::int64_t> parse_iso8601_utc_millis(std::string_view text);

// Proleptic Gregorian calendar: days since 1970-01-01 <-> civil date.
std::int64_t days_from_civil(std::int64_t year, unsigned month, unsigned day);
struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};
CivilDate civil_from_days(std::int64_t days);

}  // namespace zanur::timefmt
