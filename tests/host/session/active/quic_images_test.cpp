#include "host/session/active/quic_images.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zanur::host::session::active {
namespace {

// The next frame waits while more is ahead of it on the QUIC image stream than the path carries
// during one conversion (10 ms at least), so that it is encoded about when the path can take it;
// it waits as long as the path needs to carry the rest, between 2 and 50 ms.
TEST(QuicImages, TheNextFrameWaitsAsLongAsThePathNeedsForWhatIsAheadBeyondAConversion) {
    using us = std::chrono::microseconds;
    struct Case {
        const char* name;
        std::uint64_t backlog;
        std::optional<double> rate;  // bytes/s
        std::int64_t conversion_us;
        std::optional<us> wait;
    };
    constexpr double path = 1'250'000;  // 10 Mbit/s
    for (const Case c : {
             Case{"nothing ahead", 0, path, 5'000, std::nullopt},
             Case{"10 ms of the path ahead, short conversion", 12'500, path, 5'000, std::nullopt},
             Case{"a byte beyond 10 ms: the shortest wait", 12'501, path, 5'000, us{2'000}},
             Case{"no conversion measured yet", 12'501, path, 0, us{2'000}},
             Case{"a frame ahead: the path's time for what is beyond 10 ms", 63'000, path, 5'000, us{40'400}},
             Case{"a long conversion covers more", 30'000, path, 30'000, std::nullopt},
             Case{"beyond a long conversion", 37'501, path, 30'000, us{2'000}},
             Case{"a stalled backlog: looks again within 50 ms", 1'000'000, path, 5'000, us{50'000}},
             Case{"no delivery rate yet", 1'000'000, std::nullopt, 5'000, std::nullopt},
             Case{"a rate of zero", 1'000'000, 0.0, 5'000, std::nullopt},
             Case{"a rate that is not a number", 1'000'000, std::nan(""), 5'000, std::nullopt},
             Case{"an endless rate", std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<double>::infinity(),
                  5'000, std::nullopt},
         }) {
        EXPECT_EQ(link_backlog_wait(c.backlog, c.rate, c.conversion_us), c.wait) << c.name;
    }
}

}  // namespace
}  // namespace zanur::host::session::active
