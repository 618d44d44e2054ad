#include "common/timefmt.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zanur::timefmt {
namespace {

TEST(TimeText, FormatsKnownInstants) {
    struct Case {
        std::int64_t ms;
        const char* text;
    };
    const Case cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {1'740'816'309'042, "2025-03-01T08:05:09.042Z"},
        {-62'167'219'200'000, "0000-01-01T00:00:00.000Z"},
        {253'402'300'799'999, "9999-12-31T23:59:59.999Z"},
        {-62'167'219'200'001, "-0001-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) EXPECT_EQ(iso8601_utc_millis(c.ms), c.text) << c.ms;
}

TEST(TimeText, RoundTripsEveryYearFromZeroToNineThousandNineHundredNinetyNine) {
    // One instant per ~37 days plus an odd offset covers every year, month boundary
    // neighbourhoods and all millisecond digits without a minute-long loop.
    const std::int64_t first = -62'167'219'200'000;   // 0000-01-01
    const std::int64_t last = 253'402'300'799'999;    // 9999-12-31T23:59:59.999
    const std::int64_t step = 3'196'800'007;          // 37 days and 7 ms
    for (std::int64_t t = first; t <= last; t += step) {
        const auto text = iso8601_utc_millis(t);
        ASSERT_EQ(text.size(), 24u) << text;
        ASSERT_EQ(parse_iso8601_utc_millis(text), std::optional<std::int64_t>(t)) << text;
    }
    EXPECT_EQ(parse_iso8601_utc_millis(iso8601_utc_millis(last)), last);
}

TEST(TimeText, ParserAcceptsFractionForms) {
    const std::int64_t base = 1'740'816'309'000;  // 2025-03-01T08:05:09Z
    EXPECT_EQ(parse_iso8601_utc_millis("2025-03-01T08:05:09Z"), base);
    EXPECT_EQ(parse_iso8601_utc_millis("2025-03-01T08:05:09.5Z"), base + 500);
    EXPECT_EQ(parse_iso8601_utc_millis("2025-03-01T08:05:09.04Z"), base + 40);
    EXPECT_EQ(parse_iso8601_utc_millis("2025-03-01T08:05:09.042999Z"), base + 42);
}

TEST(TimeText, ParserRejectsMalformedTexts) {
    const char* bad[] = {
        "",
        "2025-03-01T08:05:09.042z",
        "2025-03-01T08:05:09.042+01:00",
        "2025-03-01 08:05:09.042Z",
        "2025-03-01T08:05:09.Z",
        "2025-03-01T08:05:09.04aZ",
        "2025-03-01T08:05:09.042Z\xc3\xa9",
        "2025-13-01T08:05:09.042Z",
        "2025-00-01T08:05:09.042Z",
        "2025-03-00T08:05:09.042Z",
        "2025-03-32T08:05:09.042Z",
        "2025-03-01T24:05:09.042Z",
        "2025-03-01T08:60:09.042Z",
        "2025-03-01T08:05:61.042Z",
        "+025-03-01T08:05:09.042Z",
        "2025-3-01T08:05:09.042Z",
        "2025-03-01T08:05:09",
        "2025-03-01T08:05:09.042ZZ",
    };
    for (const char* text : bad) EXPECT_EQ(parse_iso8601_utc_millis(text), std::nullopt) << text;
}

TEST(TimeText, OverflowingDaysAndLeapSecondCountOn) {
    EXPECT_EQ(parse_iso8601_utc_millis("2023-02-30T00:00:00Z"), parse_iso8601_utc_millis("2023-03-02T00:00:00Z"));
    EXPECT_EQ(parse_iso8601_utc_millis("2024-02-30T00:00:00Z"), parse_iso8601_utc_millis("2024-03-01T00:00:00Z"));
    EXPECT_EQ(parse_iso8601_utc_millis("2016-12-31T23:59:60Z"), parse_iso8601_utc_millis("2017-01-01T00:00:00Z"));
}

}  // namespace
}  // namespace zanur::timefmt
