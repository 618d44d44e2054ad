#include "codec/tile_encoder.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "codec/codec_support.hpp"

namespace zanur::codec {
namespace {

using namespace testing;
using Indices = std::vector<std::uint64_t>;

std::uint32_t mix(std::uint32_t a, std::uint32_t b) {
    std::uint32_t h = a * 0x9E3779B1u ^ b * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}

// Pairs of equal pixels in random colours: exactly half the pixels continue a run (r = w·h/2).
std::uint32_t pairs(std::uint32_t x, std::uint32_t y) { return mix(x / 2 + 1, y + 1) | 0xFF000000u; }
std::uint32_t busy(std::uint32_t x, std::uint32_t y) { return mix(x + 7, y + 3) | 0xFF000000u; }

std::vector<DirtyTile> tiles_over(const Rgba& img, const Indices& indices) {
    const TileGrid g = TileGrid::of(img.width, img.height);
    std::vector<DirtyTile> out;
    for (auto i : indices) out.push_back(DirtyTile{img.pixels, i, g.frame_offset(i), std::uint64_t{img.width} * 4, 1});
    return out;
}

Indices all_indices(const Rgba& img) {
    Indices out(TileGrid::of(img.width, img.height).count());
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = i;
    return out;
}

// Every message decodes with the independent decoder to exactly the tiles it lists, without loss.
void expect_messages_decode(const TileBatch& b, const Rgba& img) {
    std::vector<Bytes> messages;
    for (const auto& m : b.messages) messages.push_back(m.bytes);
    const DecodedSequence d = decode_tile_messages(messages, img.width, img.height, &img);
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.infos.size(), b.messages.size());
    for (std::size_t k = 0; k < b.messages.size(); ++k) {
        Indices listed;
        for (auto [i, mode] : decoded_modes(d.infos[k])) {
            listed.push_back(i);
            EXPECT_TRUE(mode == 0 || mode == 1 || mode == 2) << "tile " << i << " mode " << mode;
        }
        EXPECT_EQ(listed, b.messages[k].tiles);
        EXPECT_TRUE(d.infos[k].at("atlas").is_null());
    }
    EXPECT_TRUE(d.canvas.pixels == img.pixels);  // decoded over the original: any wrong pixel shows
}

TEST(TileEncoder, EmptyListGivesNothing) {
    auto b = tile_encode({}, 640, 480, 100000, 100000, 10);
    ASSERT_TRUE(b.ok());
    EXPECT_TRUE(b->messages.empty());
    EXPECT_TRUE(b->deferred.empty());
    EXPECT_TRUE(b->lossy.empty());
}

TEST(TileEncoder, PlansModesCostsAndOrder) {
    Rgba img = solid(64 * 8, 64 + 10, 0xFF000000);  // second row of tiles is 10 high
    paint(img, 0, pairs);                                                        // raw, r = 2048: not lossy
    paint(img, 1, [](auto x, auto y) { return x + y == 126 ? pairs(1, y) : pairs(x, y); });  // r = 2049: lossy
    paint(img, 2, [](auto x, auto) { return x < 40 ? 0xFF0000FFu : 0xFF00FF00u; });  // 2 colours
    paint(img, 3, [](auto, auto) { return 0xFF123456u; });                           // solid
    paint(img, 4, [](auto x, auto y) { return 0xFF000000u | ((x + y) % 5); });       // 5 colours
    paint(img, 5, busy);                                                             // lossy
    paint(img, 6, [](auto, auto y) { return 0xFF000000u | y; });                     // 64 colours, 64 runs
    paint(img, 9, [](auto x, auto) { return 0xFF000000u | x % 3; });                 // 3 colours, 64×10
    auto p = plan_tiles(tiles_over(img, {0, 1, 2, 3, 4, 5, 6, 7, 9}), img.width, img.height);
    ASSERT_TRUE(p.ok());
    const std::vector<TilePlan> expected = {
        {1, 3, 5, 3},
        {1, 7, 5, 7},
        {2, 2, 64 * 8 + 2 * 4 + 2, 2},
        {3, 9, 10 * 16 + 3 * 4 + 2, 8},
        {5, 4, 64 * 32 + 5 * 4 + 2, 4},
        {17, 0, 4 * 2048 + 128, 0},
        {17, 6, 4 * 64 + 128, 6},
    };
    EXPECT_EQ(p->plans, expected);
    EXPECT_EQ(p->lossy, (Indices{1, 5}));
}

TEST(TileEncoder, GenerousBudgetsGiveOneMessageOfEveryPlannedTile) {
    Rgba img = text_like(640, 256, 3);
    paint(img, 4, busy);
    paint(img, 13, busy);
    paint(img, 20, pairs);
    auto b = encode_tiles(tiles_over(img, all_indices(img)), img.width, img.height, 10'000'000, 10'000'000);
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->messages.size(), 1u);
    Indices expected;
    for (std::uint64_t i = 0; i < 40; ++i)
        if (i != 4 && i != 13) expected.push_back(i);
    EXPECT_EQ(b->messages[0].tiles, expected);
    EXPECT_TRUE(b->deferred.empty());
    EXPECT_EQ(b->lossy, (Indices{4, 13}));
    expect_messages_decode(*b, img);
}

TEST(TileEncoder, ZeroBudgetsStillSendTheCheapestTile) {
    Rgba img = text_like(256, 128, 1);
    paint(img, 5, [](auto, auto) { return 0xFF00FF00u; });
    auto b = tile_encode(tiles_over(img, all_indices(img)), img.width, img.height, 0, 0, 5);
    ASSERT_TRUE(b.ok());
    ASSERT_EQ(b->messages.size(), 1u);
    EXPECT_EQ(b->messages[0].tiles, Indices{5});
    EXPECT_EQ(b->deferred, (Indices{0, 1, 2, 3, 4, 6, 7}));
    expect_messages_decode(*b, img);

    auto none = tile_encode(tiles_over(img, all_indices(img)), img.width, img.height, 1'000'000, 1'000'000, 0);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->messages.empty());
    EXPECT_EQ(none->deferred, all_indices(img));
}

// A further message opens only when more than the fixed overhead is left of the total budget.
TEST(TileEncoder, SecondMessageNeedsMoreThanTheFixedOverhead) {
    Rgba img = solid(64 * 4, 64, 0xFF000000);  // four solid tiles, F = 1 + 16
    const std::uint64_t fixed = 17;
    const auto tiles = tiles_over(img, all_indices(img));
    auto one = tile_encode(tiles, img.width, img.height, 1000, fixed + 5, 10);  // one solid tile per message
    ASSERT_TRUE(one.ok());
    ASSERT_EQ(one->messages.size(), 4u);
    const std::uint64_t first = one->messages[0].bytes.size();
    ASSERT_LE(first, fixed + 5);

    auto stop = tile_encode(tiles, img.width, img.height, first + fixed, fixed + 5, 10);
    ASSERT_TRUE(stop.ok());
    EXPECT_EQ(stop->messages.size(), 1u);
    EXPECT_EQ(stop->deferred, (Indices{1, 2, 3}));
    auto more = tile_encode(tiles, img.width, img.height, first + fixed + 5, fixed + 5, 10);
    ASSERT_TRUE(more.ok());
    EXPECT_EQ(more->messages.size(), 2u);
    EXPECT_EQ(more->deferred, (Indices{2, 3}));
}

// Raw tiles of random four-byte pairs deflate to more than their estimate: a message of several
// is rebuilt with fewer tiles until it fits its allowance.
TEST(TileEncoder, OverfullMessagesAreRebuiltSmaller) {
    Rgba img = solid(64 * 6, 64, 0);
    for (std::uint64_t i = 0; i < 6; ++i)
        paint(img, i, [i](auto x, auto y) { return mix(std::uint32_t(x / 2 + 100 * i), y); });
    const std::uint64_t estimate = 4 * 2048 + 128, fixed = 1 + 16;
    const std::uint64_t cap = fixed + 3 * estimate;  // three tiles by estimate
    auto b = tile_encode(tiles_over(img, all_indices(img)), img.width, img.height, 1'000'000, cap, 100);
    ASSERT_TRUE(b.ok());
    std::set<std::uint64_t> seen;
    for (const auto& m : b->messages) {
        EXPECT_TRUE(m.tiles.size() == 1 || m.bytes.size() <= cap) << m.tiles.size() << " tiles, " << m.bytes.size();
        EXPECT_LT(m.tiles.size(), 3u) << "three such tiles cannot fit";
        seen.insert(m.tiles.begin(), m.tiles.end());
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_TRUE(b->deferred.empty());
    expect_messages_decode(*b, img);
}

// Real screens under a budget: every tile is sent, deferred or set aside exactly once, messages
// respect their allowances, and each decodes exactly.
TEST(TileEncoder, ScreensUnderBudgets) {
    for (const char* name : {"webpage.png", "terminal.png", "scroll/f07.png"}) {
        const Rgba img = corpus_image(name);
        const auto tiles = tiles_over(img, all_indices(img));
        const std::uint64_t total = 400'000, cap = 64'000;
        auto b = encode_tiles(tiles, img.width, img.height, total, cap);
        ASSERT_TRUE(b.ok()) << name;
        std::multiset<std::uint64_t> all(b->deferred.begin(), b->deferred.end());
        all.insert(b->lossy.begin(), b->lossy.end());
        std::uint64_t used = 0;
        for (const auto& m : b->messages) {
            EXPECT_TRUE(m.tiles.size() == 1 || m.bytes.size() <= std::min(cap, total - used)) << name;
            EXPECT_TRUE(std::is_sorted(m.tiles.begin(), m.tiles.end()));
            used += m.bytes.size();
            all.insert(m.tiles.begin(), m.tiles.end());
        }
        EXPECT_EQ(all.size(), tiles.size()) << name;
        EXPECT_EQ(std::set<std::uint64_t>(all.begin(), all.end()).size(), tiles.size()) << name;
        EXPECT_FALSE(b->messages.empty()) << name;
        expect_messages_decode(*b, img);
    }
}

TEST(TileEncoder, RejectsBadTileLists) {
    const Rgba img = solid(128, 128, 0xFF000000);
    struct Case {
        Indices indices;
        const char* text;
    };
    for (const auto& c : {Case{{0, 4}, "tuile hors image"}, Case{{2, 1}, "tuiles non ordonnées"},
                          Case{{3, 3}, "tuiles non ordonnées"}}) {
        auto b = tile_encode(tiles_over(img, c.indices), 128, 128, 1000, 1000, 10);
        ASSERT_FALSE(b.ok());
        EXPECT_EQ(b.error(), vexo::VexoError::protocol(c.text));
    }
    DirtyTile t = tiles_over(img, {3})[0];
    t.pixels = t.pixels.first(t.pixels.size() - 1);
    auto b = tile_encode(std::span(&t, 1), 128, 128, 1000, 1000, 10);
    ASSERT_FALSE(b.ok());
    EXPECT_EQ(b.error(), vexo::VexoError::protocol("tuile hors tampon"));
}

}  // namespace
}  // namespace zanur::codec
