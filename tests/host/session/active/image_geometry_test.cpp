// The image path's pure decisions: geometry caps, the legacy size budget, job pacing, the
// round-robin over displays and the tile parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "host/session/active/image_geometry.hpp"

namespace zanur {
namespace {

using zanur::vexo::messages::QualityMode;
using host::session::active::Geometry;

TEST(ImageGeometry, TargetGeometryCapsInOrder) {
    struct Case {
        host::session::active::GeometryInputs in;
        Geometry want;
    };
    const ratectl::Rung wide{65'536, 30}, r1280{1'280, 12};
    const Case cases[] = {
        {{false, r1280, QualityMode::Auto, false, false}, {65'536, 30}},  // no adaptive: no limit
        {{true, r1280, QualityMode::Auto, false, false}, {1'280, 12}},
        {{true, wide, QualityMode::Speed, false, false}, {65'536, 30}},
        {{true, wide, QualityMode::Balanced, false, false}, {65'536, 20}},
        {{true, wide, QualityMode::DataSaver, false, false}, {65'536, 6}},
        {{true, wide, QualityMode::Quality, false, false}, {65'536, 30}},
        {{true, wide, QualityMode::Auto, true, false}, {65'536, 15}},      // relayed
        {{true, wide, QualityMode::Balanced, true, true}, {65'536, 5}},    // 15 / 3
        {{true, wide, QualityMode::DataSaver, false, true}, {65'536, 2}},  // 6 / 3 = 2
        {{true, {800, 4}, QualityMode::Auto, false, true}, {800, 2}},      // never below 2
    };
    for (const auto& c : cases) EXPECT_EQ(host::session::active::target_geometry(c.in), c.want) << c.want.width << "/" << c.want.fps;
}

TEST(ImageGeometry, LegacyFramesFitTheRgbaBudget) {
    EXPECT_EQ(host::session::active::scale_for_budget(3'840, 2'160, 0), 2'594u);
    EXPECT_EQ(host::session::active::scale_for_budget(1'920, 1'080, 0), 0u);
    EXPECT_EQ(host::session::active::scale_for_budget(3'840, 2'160, 2'000), 2'000u);
    EXPECT_EQ(host::session::active::scale_for_budget(3'840, 2'160, 5'000), 2'594u);
    // 2,048 × 2,048 × 4 = 16,777,216, just over the budget.
    EXPECT_EQ(host::session::active::scale_for_budget(2'048, 2'048, 0), std::uint32_t(2'048 * std::sqrt(16'776'192.0 / 16'777'216.0) * 0.95));
    // 2,047 × 2,048 × 4 = 16,769,024 fits.
    EXPECT_EQ(host::session::active::scale_for_budget(2'047, 2'048, 0), 0u);
    // A very tall frame cannot go below 64.
    EXPECT_EQ(host::session::active::scale_for_budget(100, 8'192, 0), 0u);
    EXPECT_GE(host::session::active::scale_for_budget(65'536, 65'536, 0), 64u);
}

TEST(ImageGeometry, JobIntervalFollowsTheFrameRate) {
    EXPECT_EQ(host::session::active::job_interval_us(true, 12), 83'333);
    EXPECT_EQ(host::session::active::job_interval_us(true, 30), 33'333);
    EXPECT_EQ(host::session::active::job_interval_us(true, 1), 1'000'000);
    EXPECT_EQ(host::session::active::job_interval_us(true, 0), 1'000'000);
    EXPECT_EQ(host::session::active::job_interval_us(false, 12), 0);
}

TEST(ImageGeometry, DisplaysAreServedRoundRobin) {
    std::map<std::uint8_t, int> pending{{0, 0}, {2, 0}, {5, 0}};
    EXPECT_EQ(host::session::active::next_display(pending, std::nullopt), 0);
    EXPECT_EQ(host::session::active::next_display(pending, 2), 5);
    EXPECT_EQ(host::session::active::next_display(pending, 5), 0);
    EXPECT_EQ(host::session::active::next_display(pending, 9), 0);
    EXPECT_EQ(host::session::active::next_display(std::map<std::uint8_t, int>{}, 1), std::nullopt);
}

TEST(ImageGeometry, TileQualityAndBudget) {
    using Q = std::pair<bool, std::uint8_t>;
    EXPECT_EQ(host::session::active::tile_quality(true, {false, 65}, QualityMode::Auto), (Q{false, 65}));
    EXPECT_EQ(host::session::active::tile_quality(false, {true, 40}, QualityMode::Auto), (Q{false, 80}));
    EXPECT_EQ(host::session::active::tile_quality(true, {false, 80}, QualityMode::DataSaver), (Q{true, 50}));
    EXPECT_EQ(host::session::active::tile_quality(true, {true, 40}, QualityMode::DataSaver), (Q{true, 40}));

    host::session::active::TileParamInputs in;
    in.now_us = 7;
    in.quality = {true, 65};
    auto t = host::session::active::tile_params(in);
    EXPECT_EQ(t.now, 7);
    EXPECT_EQ(t.refine_delay, 400'000);
    EXPECT_EQ(t.refine_budget, 0);  // no delivery rate yet
    EXPECT_EQ(t.jpeg_quality, 65);
    EXPECT_EQ(t.allow_16bit, 1);

    // 4,000,000 B/s at 20 fps: half a 50 ms period is 100,000 bytes, less the 30,000-byte average.
    in.delivery_rate = 4'000'000.0;
    in.fps = 20;
    in.average_bytes = 30'000;
    EXPECT_EQ(host::session::active::tile_params(in).refine_budget, 70'000);
    in.average_bytes = 200'000;
    EXPECT_EQ(host::session::active::tile_params(in).refine_budget, 0);  // never negative
    in.average_bytes = 30'000;
    for (auto spoil : {0, 1, 2}) {
        auto bad = in;
        if (spoil == 0) bad.blocked_us = 500'001;
        if (spoil == 1) bad.congested = true;
        if (spoil == 2) bad.excess_in_flight = 1;
        EXPECT_EQ(host::session::active::tile_params(bad).refine_budget, 0) << spoil;
    }
    in.blocked_us = 500'000;  // at the limit still counts as healthy
    EXPECT_EQ(host::session::active::tile_params(in).refine_budget, 70'000);
}

}  // namespace
}  // namespace zanur
