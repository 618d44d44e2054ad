#include "codec/frame_delta.hpp"

#include <gtest/gtest.h>

#include "codec/codec_support.hpp"
#include "codec/tile_stream.hpp"

namespace zanur::codec {
namespace {

using namespace testing;

TEST(FrameDelta, IdenticalFramesGiveAnEmptyBitmap) {
    const Rgba a = text_like(300, 200, 1);  // 5×4 tiles: 3 bitmap bytes
    auto d = tile_delta(a.pixels, a.pixels, a.width, a.height);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.value(), Bytes(3, 0));
    auto tiles = tile_delta_decode(d.value(), a.width, a.height);
    ASSERT_TRUE(tiles.ok());
    EXPECT_TRUE(tiles->empty());
}

TEST(FrameDelta, OneChangedEdgeTileCarriesItsRows) {
    const Rgba before = gradient(100, 70);  // 2×2 tiles, the last one 36×6
    Rgba after = before;
    after.pixels[(69 * 100 + 99) * 4 + 1] ^= 0x55;
    auto d = tile_delta(after.pixels, before.pixels, 100, 70);
    ASSERT_TRUE(d.ok());
    ASSERT_EQ(d->size(), 1u + 36 * 6 * 4);
    EXPECT_EQ((*d)[0], 0x08);
    for (std::uint32_t y = 0; y < 6; ++y)
        EXPECT_TRUE(std::equal(d->begin() + 1 + y * 144, d->begin() + 1 + (y + 1) * 144,
                               after.pixels.begin() + ((64 + y) * 100 + 64) * 4))
            << "row " << y;
    auto tiles = tile_delta_decode(d.value(), 100, 70);
    ASSERT_TRUE(tiles.ok());
    ASSERT_EQ(tiles->size(), 1u);
    const DirtyTile& t = (*tiles)[0];
    EXPECT_EQ(t.index, 3u);
    EXPECT_EQ(t.offset, 1u);
    EXPECT_EQ(t.stride, 144u);
    EXPECT_EQ(t.exact, 0);
    EXPECT_EQ(t.pixels.data(), d->data());
}

// A change of one byte anywhere (an odd-width edge tile's last pixel included) changes that
// tile's digest and no other; the same picture gives the same digests.
TEST(FrameDelta, OneChangedByteChangesOnlyItsTilesDigest) {
    const Rgba before = gradient(101, 70);  // 2×2 tiles, the last one 37×6
    const auto base = tile_digests(before.pixels, 101, 70);
    ASSERT_EQ(base.size(), 4u);
    EXPECT_EQ(tile_digests(before.pixels, 101, 70), base);
    struct Case {
        std::uint32_t x, y, byte;
        std::size_t tile;
    };
    for (const Case c : {Case{0, 0, 0, 0}, Case{63, 63, 3, 0}, Case{64, 0, 2, 1}, Case{100, 63, 1, 1},
                         Case{5, 69, 0, 2}, Case{100, 69, 3, 3}, Case{64, 64, 1, 3}}) {
        Rgba after = before;
        after.pixels[(std::size_t{c.y} * 101 + c.x) * 4 + c.byte] ^= 0x01;
        const auto d = tile_digests(after.pixels, 101, 70);
        for (std::size_t i = 0; i < d.size(); ++i)
            EXPECT_EQ(d[i] != base[i], i == c.tile) << "pixel " << c.x << "," << c.y << " tile " << i;
    }
}

// Two consecutive captures of a scrolling terminal: the delta's tiles, written as a tile message
// and applied by the independent decoder to the first frame, rebuild the second exactly.
TEST(FrameDelta, DeltaTilesRebuildTheNextFrame) {
    const Rgba first = corpus_image("scroll/f00.png"), second = corpus_image("scroll/f01.png");
    auto d = tile_delta(second.pixels, first.pixels, second.width, second.height);
    ASSERT_TRUE(d.ok());
    auto tiles = tile_delta_decode(d.value(), second.width, second.height);
    ASSERT_TRUE(tiles.ok());
    ASSERT_FALSE(tiles->empty());
    const TileGrid g = TileGrid::of(second.width, second.height);
    EXPECT_LT(tiles->size(), g.count());
    TileOptions opt;
    auto msg = tile_stream_write(tiles.value(), second.width, second.height, opt, 6);
    ASSERT_TRUE(msg.ok());
    const Decoded out = decode_tile_message(msg->bytes, second.width, second.height, &first);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(out.canvas.pixels == second.pixels);
}

TEST(FrameDelta, Errors) {
    struct Case {
        const char* name;
        std::size_t new_len, old_len;
        std::uint32_t w, h;
        const char* text;
    };
    const Case cases[] = {
        {"zero width", 0, 0, 0, 64, "dimensions d'image invalides"},
        {"too tall", 64 * 8193 * 4, 64 * 8193 * 4, 64, 8193, "dimensions d'image invalides"},
        {"new frame short", 64 * 64 * 4 - 1, 64 * 64 * 4, 64, 64, "pixels incohérents"},
        {"old frame long", 64 * 64 * 4, 64 * 64 * 4 + 4, 64, 64, "pixels incohérents"},
    };
    const Bytes big(64 * 8193 * 4 + 4, 0);
    for (const auto& c : cases) {
        auto d = tile_delta(std::span(big).first(c.new_len), std::span(big).first(c.old_len), c.w, c.h);
        ASSERT_FALSE(d.ok()) << c.name;
        EXPECT_EQ(d.error(), vexo::VexoError::protocol(c.text)) << c.name;
    }

    // 200×100 has 8 tiles: a one-byte bitmap; tile 0 is 64×64.
    Bytes delta(1 + 64 * 64 * 4, 9);
    delta[0] = 0x01;
    EXPECT_TRUE(tile_delta_decode(delta, 200, 100).ok());
    delta.push_back(0);
    EXPECT_TRUE(tile_delta_decode(delta, 200, 100).ok()) << "a longer buffer is accepted";
    delta.resize(64 * 64 * 4);
    auto cut = tile_delta_decode(delta, 200, 100);
    ASSERT_FALSE(cut.ok());
    EXPECT_EQ(cut.error(), vexo::VexoError::protocol("delta tronqué"));
    auto none = tile_delta_decode(Bytes{}, 200, 100);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error(), vexo::VexoError::protocol("delta trop court"));
}

}  // namespace
}  // namespace zanur::codec
