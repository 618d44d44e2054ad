// The answer to a probe: the host clock appended to an 8-byte probe, an echo otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "host/session/active/probe_answer.hpp"

namespace zanur::host::session::active {
namespace {

TEST(ProbeAnswer, EightBytesGetTheHostClock) {
    const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::seconds(5);
    const std::vector<std::uint8_t> probe{1, 2, 3, 4, 5, 6, 7, 8};
    const auto a = probe_answer(true, t0, probe, t0 + std::chrono::microseconds(0x0102030405));
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin(), a.begin() + 8), probe);
    EXPECT_EQ(std::vector<std::uint8_t>(a.begin() + 8, a.end()), (std::vector<std::uint8_t>{0, 0, 0, 1, 2, 3, 4, 5}));
    for (std::size_t n : {0u, 7u, 9u}) {
        std::vector<std::uint8_t> p(n, 9);
        EXPECT_EQ(probe_answer(true, t0, p, t0), p);
    }
    EXPECT_EQ(probe_answer(false, t0, probe, t0), probe);
}

}  // namespace
}  // namespace zanur::host::session::active
