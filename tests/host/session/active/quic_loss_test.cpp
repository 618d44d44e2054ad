#include "host/session/active/quic_loss.hpp"

#include <gtest/gtest.h>

namespace zanur::host::session::active {
namespace {

constexpr std::int64_t S = 1'000'000;

TEST(QuicLoss, SamplesNeedTwoSecondsAndTwoHundredPackets) {
    LossHistory h;
    sample_loss(h, 0, 1'000, 0);
    sample_loss(h, 1 * S, 2'000, 100);  // too soon
    EXPECT_FALSE(h.loss_mode);
    sample_loss(h, 3 * S, 1'150, 100);  // too few packets
    EXPECT_FALSE(h.loss_mode);
    sample_loss(h, 3 * S, 1'300, 20);  // 20 of 300 lost: above 2 %
    EXPECT_TRUE(h.loss_mode);
    EXPECT_EQ(h.level, 0);
    EXPECT_DOUBLE_EQ(h.ratio, 20.0 / 300.0);
}

TEST(QuicLoss, FewLostPacketsNeverEnterLossMode) {
    LossHistory h;
    sample_loss(h, 0, 0, 0);
    sample_loss(h, 2 * S, 200, 7);  // 3.5 % but only 7 packets
    EXPECT_FALSE(h.loss_mode);
}

TEST(QuicLoss, LeavingNeedsCalmSamplesAndARelapseRaisesTheLevel) {
    LossHistory h;
    std::int64_t t = 0;
    std::uint64_t sent = 0, lost = 0;
    const auto step = [&](std::uint64_t lost_now) {
        t += 2 * S;
        sent += 1'000;
        lost += lost_now;
        sample_loss(h, t, sent, lost);
    };
    sample_loss(h, t, sent, lost);
    step(50);
    ASSERT_TRUE(h.loss_mode);
    step(0);
    step(0);
    EXPECT_TRUE(h.loss_mode);
    step(10);  // 1 %: not calm, the count starts again
    step(0);
    step(0);
    EXPECT_TRUE(h.loss_mode);
    step(0);  // three calm samples at level 0
    EXPECT_FALSE(h.loss_mode);
    step(50);  // back in loss soon after: level 1 needs six calm samples
    ASSERT_TRUE(h.loss_mode);
    EXPECT_EQ(h.level, 1);
    for (int i = 0; i < 5; ++i) step(0);
    EXPECT_TRUE(h.loss_mode);
    step(0);
    EXPECT_FALSE(h.loss_mode);
}

}  // namespace
}  // namespace zanur::host::session::active
