#include "common/timefmt.hpp"

#include <cstdio>

namespace zanur::timefmt {
namespace {

constexpr std::int64_t ms_per_day = 86'400'000;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

int to_int(std::string_view s) {
    int v = 0;
    for (char c : s) v = v * 10 + (c - '0');
    return v;
}

}  // namespace

std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilDate civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const unsigned d = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
    const unsigned m = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
    const std::int64_t y = yoe + era * 400 + (m <= 2);
    return {y, m, d};
}

std::string iso8601_utc_millis(std::int64_t t) {
    const std::int64_t days = floor_div(t, ms_per_day);
    const std::int64_t ms = t - days * ms_per_day;
    const CivilDate date = civil_from_days(days);
    char year[32];
    if (date.year < 0)
        std::snprintf(year, sizeof year, "-%04lld", static_cast<long long>(-date.year));
    else
        std::snprintf(year, sizeof year, "%04lld", static_cast<long long>(date.year));
    char rest[40];
    std::snprintf(rest, sizeof rest, "-%02u-%02uT%02d:%02d:%02d.%03dZ", date.month, date.day,
                  static_cast<int>(ms / 3'600'000), static_cast<int>((ms / 60'000) % 60),
                  static_cast<int>((ms / 1000) % 60), static_cast<int>(ms % 1000));
    return std::string(year) + rest;
}

std::optional<std::int64_t> parse_iso8601_utc_millis(std::string_view s) {
    if (s.empty()) return std::nullopt;
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    if (s.size() < 20 || s.back() != 'Z') return std::nullopt;
    if (s[4] != '-' || s[7] != '-' || s[10] != 'T' || s[13] != ':' || s[16] != ':') return std::nullopt;
    const auto year = s.substr(0, 4), month = s.substr(5, 2), day = s.substr(8, 2), hour = s.substr(11, 2),
               minute = s.substr(14, 2), second = s.substr(17, 2);
    for (auto f : {year, month, day, hour, minute, second})
        if (!all_digits(f)) return std::nullopt;
    const int mo = to_int(month), d = to_int(day), h = to_int(hour), mi = to_int(minute), se = to_int(second);
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;

    int millis = 0;
    const auto fraction = s.substr(19, s.size() - 20);
    if (!fraction.empty()) {
        if (fraction[0] != '.' || !all_digits(fraction.substr(1))) return std::nullopt;
        const auto digits = fraction.substr(1);
        for (std::size_t i = 0; i < 3; ++i) millis = millis * 10 + (i < digits.size() ? digits[i] - '0' : 0);
    }
    // Day numbers are computed from the first of the month so that day 30 of February
    // simply counts on into March.
    const std::int64_t days = days_from_civil(to_int(year), static_cast<unsigned>(mo), 1) + (d - 1);
    return days * ms_per_day + std::int64_t(h) * 3'600'000 + std::int64_t(mi) * 60'000 +
           std::int64_t(se) * 1000 + millis;
}

}  // namespace zanur::timefmt
