#include "ratectl/micros.hpp"
#include "ratectl/video_policy.hpp"

#include <gtest/gtest.h>

using namespace zanur::ratectl;

namespace {

using zanur::ratectl::kMs;

RefreshGate open_gate() {
    RefreshGate g;
    g.codec_id = "h264-420";
    g.bitrate = 2'000'000;
    g.video_active = true;
    return g;
}

// 200×130 pixels: a 4×3 grid, 12 tiles in 2 bitmap bytes.
constexpr std::uint32_t kW = 200, kH = 130;

TileBitmap tiles_bitmap(std::initializer_list<std::uint64_t> tiles) {
    TileBitmap b(2, 0);
    for (auto t : tiles) b[t / 8] |= static_cast<std::uint8_t>(1u << (t % 8));
    return b;
}

}  // namespace

TEST(VideoPolicy, NewDisplayIsAllStaleWithPartialEdgeTiles) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    const auto* s = p.state(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->valid, (TileBitmap{0xFF, 0x0F}));
    EXPECT_EQ(s->stale, s->valid);
    EXPECT_EQ(s->changed_at.size(), 16u);
    EXPECT_EQ(s->pass_token, 1u);
    EXPECT_EQ(s->layout_token, 1u);
    EXPECT_FALSE(p.is_refreshing(0));
    EXPECT_FALSE(p.is_refreshing(1));
    EXPECT_EQ(p.next_check(0), 250 * kMs);
    EXPECT_FALSE(p.next_check(1).has_value());
}

TEST(VideoPolicy, TilesSettleAfter250Ms) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    EXPECT_FALSE(p.select_settled(0, 249'999, open_gate()).has_value());
    const auto pass = p.select_settled(0, 250'000, open_gate());
    ASSERT_TRUE(pass.has_value());
    EXPECT_EQ(pass->tiles.size(), 12u);
    EXPECT_EQ(pass->tiles.front(), 0u);
    EXPECT_EQ(pass->tiles.back(), 11u);
    EXPECT_EQ(pass->budget, 250'000u);  // bitrate / 8
    EXPECT_EQ(pass->token, 1u);
    EXPECT_TRUE(p.is_refreshing(0));
}

TEST(VideoPolicy, ZeroChangeMapTouchesNothing) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    ASSERT_TRUE(p.select_settled(0, 300 * kMs, open_gate()));
    const DisplayTileState before = *p.state(0);
    p.note_changes(0, kW, kH, 400 * kMs, TileBitmap{0, 0}, false);
    const auto* after = p.state(0);
    EXPECT_EQ(after->next_check, before.next_check);
    EXPECT_EQ(after->pass_token, before.pass_token);
    EXPECT_EQ(after->changed_at, before.changed_at);
    EXPECT_EQ(after->in_pass, before.in_pass);
}

TEST(VideoPolicy, ChangeInsideThePassRetiresIt) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    const auto first = p.select_settled(0, 300 * kMs, open_gate());
    ASSERT_TRUE(first);
    // Tiles 0..9 are sent; 10 and 11 still wait in queued batches.
    const std::vector<std::uint64_t> sent = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(p.mark_refreshed(0, first->token, sent));
    EXPECT_TRUE(p.token_current(0, first->token));
    // A change of an already refreshed tile still belongs to the pass: it is retired.
    p.note_changes(0, kW, kH, 350 * kMs, tiles_bitmap({4}), false);
    EXPECT_FALSE(p.token_current(0, first->token));
    const auto* s = p.state(0);
    EXPECT_EQ(s->in_pass, (TileBitmap{0, 0}));
    EXPECT_FALSE(s->next_check.has_value());
    EXPECT_EQ(s->layout_token, 1u);
    EXPECT_EQ(s->stale, tiles_bitmap({4, 10, 11}));
    // Late batches of the retired pass are refused and their tiles go back.
    const std::vector<std::uint64_t> late = {10, 11};
    EXPECT_FALSE(p.mark_refreshed(0, first->token, late));
    EXPECT_FALSE(p.clear_stale(0, first->token, late));
    EXPECT_TRUE(p.return_tiles(0, first->token, late));
    EXPECT_EQ(p.state(0)->stale, tiles_bitmap({4, 10, 11}));
    // Tile 4 settles 250 ms after its change; 10 and 11 are settled already.
    EXPECT_EQ(p.next_check(0), 250 * kMs);
    const auto second = p.select_settled(0, 599'999, open_gate());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->tiles, late);
}

TEST(VideoPolicy, ChangeOutsideThePassKeepsItsToken) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    p.note_changes(0, kW, kH, 100 * kMs, tiles_bitmap({11}), false);
    const auto pass = p.select_settled(0, 300 * kMs, open_gate());
    ASSERT_TRUE(pass);
    EXPECT_EQ(pass->tiles.size(), 11u);  // tile 11 changed 200 ms ago
    p.note_changes(0, kW, kH, 320 * kMs, tiles_bitmap({11}), false);
    EXPECT_TRUE(p.token_current(0, pass->token));
    EXPECT_EQ(p.state(0)->changed_at[11], 320 * kMs);
}

TEST(VideoPolicy, PassesAreSpacedBy200Ms) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    p.note_changes(0, kW, kH, 10 * kMs, tiles_bitmap({3}), false);
    ASSERT_TRUE(p.select_settled(0, 250 * kMs, open_gate()));
    // Tile 3 settles at 260 ms, but the next pass may not start before 450 ms.
    EXPECT_EQ(p.next_check(0), 450 * kMs);
    EXPECT_FALSE(p.select_settled(0, 449'999, open_gate()));
    const auto next = p.select_settled(0, 450 * kMs, open_gate());
    ASSERT_TRUE(next);
    // Tiles of the earlier pass not yet marked are still stale and come again.
    EXPECT_EQ(next->tiles.size(), 12u);
}

TEST(VideoPolicy, GateConditions) {
    const struct {
        const char* what;
        void (*spoil)(RefreshGate&);
    } cases[] = {
        {"bitrate", [](RefreshGate& g) { g.bitrate = 1'499'999; }},
        {"codec", [](RefreshGate& g) { g.codec_id = "hevc-444"; }},
        {"codec case", [](RefreshGate& g) { g.codec_id = "H264-420"; }},
        {"window", [](RefreshGate& g) { g.excess_in_flight = 1; }},
        {"inactive", [](RefreshGate& g) { g.video_active = false; }},
        {"key frame", [](RefreshGate& g) { g.key_frame_owed = true; }},
        {"degraded", [](RefreshGate& g) { g.degraded = true; }},
        {"relay", [](RefreshGate& g) { g.relay_without_overlay = true; }},
    };
    for (const auto& c : cases) {
        VideoPolicy p;
        p.note_changes(0, kW, kH, 0, {}, false);
        RefreshGate g = open_gate();
        c.spoil(g);
        EXPECT_FALSE(p.select_settled(0, kMs * 1000, g).has_value()) << c.what;
        EXPECT_FALSE(p.is_refreshing(0)) << c.what;
    }
    VideoPolicy p;
    RefreshGate g = open_gate();
    g.bitrate = 1'500'000;
    EXPECT_FALSE(p.select_settled(0, 0, g));  // no such display
    p.note_changes(0, kW, kH, 0, {}, false);
    EXPECT_TRUE(p.select_settled(0, 1'000 * kMs, g));
}

TEST(VideoPolicy, ResizeRebuildsAndOldEpochsAreRefused) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    p.note_changes(1, 64, 64, 0, {}, false);  // another display takes epoch 2
    const auto pass = p.select_settled(0, 300 * kMs, open_gate());
    ASSERT_TRUE(pass);
    const std::vector<std::uint64_t> all = pass->tiles;
    EXPECT_TRUE(p.mark_refreshed(0, pass->token, all));
    EXPECT_FALSE(p.next_check(0).has_value());
    p.note_changes(0, 1920, 1080, 400 * kMs, {}, false);
    const auto* s = p.state(0);
    EXPECT_EQ(s->layout_token, 3u);
    EXPECT_EQ(s->valid.size(), 64u);  // 30 × 17 = 510 tiles
    EXPECT_FALSE(s->refreshing);
    EXPECT_FALSE(p.return_tiles(0, pass->token, all));
    EXPECT_EQ(s->refreshed, TileBitmap(64, 0));
    EXPECT_TRUE(p.return_tiles(0, 3, all));
    // A full refresh at the same size rebuilds too.
    p.note_changes(0, 1920, 1080, 500 * kMs, {}, true);
    EXPECT_EQ(p.state(0)->layout_token, 4u);
    EXPECT_EQ(p.state(0)->changed_at[0], 500 * kMs);
    p.reset();
    EXPECT_EQ(p.state(0), nullptr);
    EXPECT_FALSE(p.token_current(0, 4));
}

TEST(VideoPolicy, TileNumbersOutsideTheDisplayAreIgnored) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    const auto pass = p.select_settled(0, 300 * kMs, open_gate());
    ASSERT_TRUE(pass);
    const std::vector<std::uint64_t> odd = {12, 15, 16, 1'000'000};
    EXPECT_TRUE(p.mark_refreshed(0, pass->token, odd));
    EXPECT_TRUE(p.return_tiles(0, pass->token, odd));
    EXPECT_TRUE(p.clear_stale(0, pass->token, odd));
    const auto* s = p.state(0);
    EXPECT_EQ(s->refreshed, (TileBitmap{0, 0}));
    EXPECT_EQ(s->stale, (TileBitmap{0xFF, 0x0F}));
    // A change map longer than the grid is read only as far as the grid goes.
    p.note_changes(0, kW, kH, 400 * kMs, TileBitmap{0, 0xF0, 0xFF}, false);
    EXPECT_EQ(p.state(0)->changed_at[12], 0);
    EXPECT_TRUE(p.token_current(0, pass->token));
}

TEST(VideoPolicy, ClearStaleDropsTilesThatNeedNoSending) {
    VideoPolicy p;
    p.note_changes(0, kW, kH, 0, {}, false);
    const auto pass = p.select_settled(0, 300 * kMs, open_gate());
    ASSERT_TRUE(pass);
    const std::vector<std::uint64_t> blank = {0, 1};
    EXPECT_TRUE(p.clear_stale(0, pass->token, blank));
    EXPECT_EQ(p.state(0)->stale, (TileBitmap{0xFC, 0x0F}));
    EXPECT_EQ(p.state(0)->refreshed, (TileBitmap{0, 0}));
    EXPECT_FALSE(p.clear_stale(2, pass->token, blank));
}
