#include "codec/tile_stream.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "codec/codec_support.hpp"

namespace zanur::codec {
namespace {

using namespace testing;

DirtyTile tile_over(const Rgba& img, std::uint64_t index, std::uint8_t exact = 0) {
    const TileGrid g = TileGrid::of(img.width, img.height);
    return DirtyTile{img.pixels, index, g.frame_offset(index), std::uint64_t{img.width} * 4, exact};
}

std::vector<DirtyTile> all_tiles(const Rgba& img, std::uint8_t exact = 0) {
    std::vector<DirtyTile> out;
    const TileGrid g = TileGrid::of(img.width, img.height);
    for (std::uint64_t i = 0; i < g.count(); ++i) out.push_back(tile_over(img, i, exact));
    return out;
}

// Tile fixtures.
std::uint32_t hash(std::uint32_t x, std::uint32_t y, std::uint32_t salt) {
    std::uint32_t h = x * 0x9E3779B1u ^ (y + salt) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0xC2B2AE3Du;
    return h ^ (h >> 13);
}
const PixelFn noise_fn = [](std::uint32_t x, std::uint32_t y) { return hash(x, y, 1) | 0xFF000000u; };
// Smooth with a little grain, like a photograph: almost no pixel equals a neighbour.
const PixelFn photo_fn = [](std::uint32_t x, std::uint32_t y) {
    const std::uint32_t h = hash(x, y, 3);
    return 0xFF000000u | ((x + y) * 2) << 16 | (y * 3 + (h >> 3 & 7)) << 8 | (x * 3 + (h & 7));
};
const PixelFn two_colours = [](std::uint32_t x, std::uint32_t y) { return (x / 3 + y) % 2 ? 0xFF0000FFu : 0xFFFFFFFFu; };
const PixelFn three_colours = [](std::uint32_t x, std::uint32_t y) { return 0xFF000000u | ((x + y) % 3) * 0x404040u; };
const PixelFn sixteen_colours = [](std::uint32_t x, std::uint32_t y) { return 0xFF000000u | ((x * 7 + y) % 16) * 0x0F0F0Fu; };
// 64 distinct colours in long rows: few runs, and byte 0 differs above its low 3 bits.
const PixelFn stripes = [](std::uint32_t, std::uint32_t y) { return 0xFF204000u | (y * 4); };
// 24 exact colours that round to three: byte 0 varies only in its low 3 bits.
const PixelFn low_bits = [](std::uint32_t x, std::uint32_t y) {
    return (x < 21 ? 0xFF304050u : x < 42 ? 0xFF8090A0u : 0xFF10C8E8u) | (hash(x, y, 2) & 7);
};

TileOptions options(std::uint8_t quality, std::uint8_t allow16) {
    TileOptions o;
    o.jpeg_quality = quality;
    o.allow_16bit = allow16;
    o.refine_delay = 400'000;
    return o;
}

// Largest channel difference over the tile's pixels (R, G, B, A).
int max_channel_error(const Rgba& a, const Rgba& b, std::uint64_t index) {
    const TileGrid g = TileGrid::of(a.width, a.height);
    const std::size_t x0 = g.column_of(index) * 64, y0 = g.row_of(index) * 64;
    int worst = 0;
    for (std::size_t y = 0; y < g.tile_height(index); ++y)
        for (std::size_t x = 0; x < g.tile_width(index) * 4; ++x) {
            const std::size_t at = ((y0 + y) * a.width + x0) * 4 + x;
            worst = std::max(worst, std::abs(int(a.pixels[at]) - int(b.pixels[at])));
        }
    return worst;
}

double tile_psnr(const Rgba& a, const Rgba& b, std::uint64_t index) {
    const TileGrid g = TileGrid::of(a.width, a.height);
    const std::size_t x0 = g.column_of(index) * 64, y0 = g.row_of(index) * 64;
    double se = 0;
    std::size_t n = 0;
    for (std::size_t y = 0; y < g.tile_height(index); ++y)
        for (std::size_t x = 0; x < g.tile_width(index); ++x)
            for (int k = 0; k < 3; ++k) {
                const std::size_t at = ((y0 + y) * a.width + x0 + x) * 4 + k;
                const double d = double(a.pixels[at]) - double(b.pixels[at]);
                se += d * d;
                ++n;
            }
    return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / double(n)));
}

TEST(TileStream, EmptyListGivesAZeroBitmapAndNoAtlas) {
    const Rgba img = solid(200, 100, 0xFF112233);  // 4×2 tiles: one bitmap byte
    auto msg = tile_stream_write({}, img.width, img.height, options(80, 1), 6);
    ASSERT_TRUE(msg.ok());
    const Decoded d = decode_tile_message(msg->bytes, img.width, img.height, nullptr);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.at("stream_length").as_int64(), 1);
    EXPECT_TRUE(d.info.at("atlas").is_null());
    EXPECT_EQ(std::int64_t(msg->bytes.size()), 4 + d.info.at("zlib_length").as_int64());
    EXPECT_TRUE(msg->lossy.empty());
    EXPECT_EQ(msg->atlas_count, 0u);
}

// Record sizes seen through the decoder's stream length (bitmap + one record).
TEST(TileStream, RecordSizes) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::uint64_t index;
        PixelFn fill;
        int mode;
        std::int64_t record;
    };
    const Case cases[] = {
        {"one colour", 64, 64, 0, [](auto, auto) { return 0xFF445566u; }, 0, 5},
        {"two colours", 64, 64, 0, two_colours, 1, 522},
        {"edge 10 wide, three colours", 74, 64, 1, three_colours, 1, 2 + 12 + 64 * 3},
        {"sixteen colours", 64, 64, 0, sixteen_colours, 1, 2 + 64 + 64 * 32},
        {"raw", 64, 64, 0, noise_fn, 2, 1 + 64 * 64 * 4},
        {"short edge raw", 64, 70, 1, noise_fn, 2, 1 + 64 * 6 * 4},
    };
    for (const auto& c : cases) {
        Rgba img = solid(c.w, c.h, 0xFF000000);
        paint(img, c.index, c.fill);
        const DirtyTile t = tile_over(img, c.index);
        auto msg = tile_stream_write(std::span(&t, 1), c.w, c.h, options(0, 0), 6);
        ASSERT_TRUE(msg.ok()) << c.name;
        const Decoded d = decode_tile_message(msg->bytes, c.w, c.h, nullptr);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(d.info.at("stream_length").as_int64(), 1 + c.record) << c.name;
        EXPECT_EQ(decoded_modes(d), (std::vector<std::pair<std::uint64_t, int>>{{c.index, c.mode}})) << c.name;
        EXPECT_EQ(max_channel_error(img, d.canvas, c.index), 0) << c.name;
    }
}

TEST(TileStream, ModeChoice) {
    struct Case {
        const char* name;
        PixelFn fill;
        std::uint8_t quality, allow16, exact;
        int mode;
        std::uint8_t lossy;
    };
    const Case cases[] = {
        {"busy tile goes to the atlas", photo_fn, 80, 0, 0, 3, 1},
        {"exact busy tile stays raw", noise_fn, 80, 1, 1, 2, 0},
        {"quality 0 never uses the atlas", noise_fn, 0, 0, 0, 2, 0},
        {"16-bit when allowed", noise_fn, 0, 1, 0, 4, 1},
        {"few runs stay raw", stripes, 80, 0, 0, 2, 0},
        {"few runs, 16-bit allowed", stripes, 80, 1, 0, 4, 1},
        {"rounded palette", low_bits, 0, 1, 0, 1, 1},
        {"no rounding without 16-bit", low_bits, 0, 0, 0, 2, 0},
        {"exact tile is never rounded", low_bits, 0, 1, 1, 2, 0},
        {"palette wins over the atlas", two_colours, 80, 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        Rgba img = solid(128, 64, 0xFF000000);
        paint(img, 1, c.fill);
        const DirtyTile t = tile_over(img, 1, c.exact);
        auto msg = tile_stream_write(std::span(&t, 1), img.width, img.height, options(c.quality, c.allow16), 6);
        ASSERT_TRUE(msg.ok()) << c.name;
        ASSERT_EQ(msg->lossy.size(), 1u);
        EXPECT_EQ(msg->lossy[0], c.lossy) << c.name;
        EXPECT_EQ(msg->atlas_count, c.mode == 3 ? 1u : 0u) << c.name;
        const Decoded d = decode_tile_message(msg->bytes, img.width, img.height, nullptr);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        EXPECT_EQ(decoded_modes(d), (std::vector<std::pair<std::uint64_t, int>>{{1, c.mode}})) << c.name;
        const int err = max_channel_error(img, d.canvas, 1);
        if (!c.lossy) {
            EXPECT_EQ(err, 0) << c.name;
        }
        if (c.mode == 4) {
            EXPECT_LE(err, 7) << c.name;
        }
        if (c.mode == 1 && c.lossy) {
            EXPECT_LE(err, 7) << c.name;  // first-occurrence colours, rounding only
        }
        if (c.mode == 3) {
            EXPECT_GT(tile_psnr(img, d.canvas, 1), 32.0) << c.name;
        }
    }
}

// The rounded palette keeps each colour as first seen, unmasked.
TEST(TileStream, RoundedPaletteUsesFirstOccurrenceColours) {
    Rgba img = solid(64, 64, 0);
    paint(img, 0, low_bits);
    const DirtyTile t = tile_over(img, 0);
    auto msg = tile_stream_write(std::span(&t, 1), 64, 64, options(0, 1), 6);
    ASSERT_TRUE(msg.ok());
    const Decoded d = decode_tile_message(msg->bytes, 64, 64, nullptr);
    ASSERT_TRUE(d.ok) << d.error;
    const std::uint32_t first[3] = {low_bits(0, 0), low_bits(21, 0), low_bits(42, 0)};
    for (std::uint32_t y = 0; y < 64; ++y)
        for (std::uint32_t x = 0; x < 64; ++x) {
            std::uint32_t v;
            std::memcpy(&v, &d.canvas.pixels[(y * 64 + x) * 4], 4);
            ASSERT_EQ(v, first[x < 21 ? 0 : x < 42 ? 1 : 2]) << x << "," << y;
        }
}

// Whole screens: exact tiles come back pixel-exact, lossy ones close, and the flags say which.
TEST(TileStream, ScreensRoundTripThroughTheIndependentDecoder) {
    struct Case {
        std::string name;
        Rgba img;
        std::uint8_t quality, allow16;
    };
    const std::vector<Case> cases = {
        {"synthetic text 300x200", text_like(300, 200, 5), 80, 0},
        {"gradient 130x70", gradient(130, 70), 50, 1},
        {"webpage", corpus_image("webpage.png"), 80, 0},
        {"terminal crop", crop(corpus_image("terminal.png"), 17, 9, 1000, 700), 60, 1},
        {"photo crop", crop(corpus_image("photo.png"), 0, 0, 700, 300), 90, 1},
    };
    for (const auto& c : cases) {
        const auto tiles = all_tiles(c.img);
        auto msg = tile_stream_write(tiles, c.img.width, c.img.height, options(c.quality, c.allow16), 6);
        ASSERT_TRUE(msg.ok()) << c.name;
        const Decoded d = decode_tile_message(msg->bytes, c.img.width, c.img.height, nullptr);
        ASSERT_TRUE(d.ok) << c.name << ": " << d.error;
        const auto modes = decoded_modes(d);
        ASSERT_EQ(modes.size(), tiles.size()) << c.name;
        std::uint64_t atlas = 0;
        for (std::size_t i = 0; i < modes.size(); ++i) {
            ASSERT_EQ(modes[i].first, i);
            const int mode = modes[i].second;
            atlas += mode == 3;
            EXPECT_EQ(msg->lossy[i], mode == 3 || mode == 4 || max_channel_error(c.img, d.canvas, i) != 0)
                << c.name << " tile " << i;
            if (!msg->lossy[i]) {
                EXPECT_EQ(max_channel_error(c.img, d.canvas, i), 0) << c.name << " tile " << i;
            }
            if (mode == 3) {
                EXPECT_GT(tile_psnr(c.img, d.canvas, i), 24.0) << c.name << " tile " << i;
            }
            if (mode == 4 || mode == 1) {
                EXPECT_LE(max_channel_error(c.img, d.canvas, i), 7) << c.name << " tile " << i;
            }
        }
        EXPECT_EQ(msg->atlas_count, atlas) << c.name;
    }
}

TEST(TileStream, SeventeenAtlasTilesMakeTwoAtlasRows) {
    Rgba img = solid(64 * 17, 64, 0);
    for (std::uint64_t i = 0; i < 17; ++i)
        paint(img, i, [i](std::uint32_t x, std::uint32_t y) { return hash(x, y, std::uint32_t(i)) | 0xFF000000u; });
    auto msg = tile_stream_write(all_tiles(img), img.width, img.height, options(75, 0), 6);
    ASSERT_TRUE(msg.ok());
    EXPECT_EQ(msg->atlas_count, 17u);
    const Decoded d = decode_tile_message(msg->bytes, img.width, img.height, nullptr);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(d.info.at("atlas").as_array(), (boost::json::array{1024, 128}));
    // The cells after the last tile are black.
    const std::uint32_t zlen = std::uint32_t{msg->bytes[0]} << 24 | std::uint32_t{msg->bytes[1]} << 16 |
                               std::uint32_t{msg->bytes[2]} << 8 | msg->bytes[3];
    TempDir dir;
    write_file(dir / "atlas.jpg", Bytes(msg->bytes.begin() + 4 + zlen, msg->bytes.end()));
    const CommandResult r = run_command("djpeg -ppm '" + (dir / "atlas.jpg").string() + "'", dir);
    ASSERT_EQ(r.status, 0) << r.err;
    const Rgba atlas = ppm_decode(Bytes(r.out.begin(), r.out.end()));
    ASSERT_EQ(atlas.width, 1024u);
    int worst = 0;
    for (std::uint32_t y = 72; y < 128; ++y)
        for (std::uint32_t x = 72; x < 1024; ++x)
            for (int k = 0; k < 3; ++k) worst = std::max(worst, int(atlas.pixels[(y * 1024 + x) * 4 + k]));
    EXPECT_LE(worst, 4);
}

TEST(TileStream, RejectsBadTileListsBeforeAnyOutput) {
    const Rgba img = solid(128, 128, 0xFF000000);  // 2×2 tiles
    const std::uint64_t stride = 128 * 4;
    auto t = [&](std::uint64_t index) { return tile_over(img, index); };
    struct Case {
        const char* name;
        std::vector<DirtyTile> tiles;
        const char* text;
    };
    const std::span<const std::uint8_t> short_slice(img.pixels.data(), img.pixels.size() - 1);
    const Case cases[] = {
        {"beyond the grid", {t(0), t(4)}, "tuile hors image"},
        {"out of order", {t(2), t(1)}, "tuiles non ordonnées"},
        {"twice", {t(1), t(1)}, "tuiles non ordonnées"},
        {"stride below a row", {DirtyTile{img.pixels, 0, 0, 64 * 4 - 4, 0}}, "tuile hors tampon"},
        {"slice one byte short", {DirtyTile{short_slice, 3, TileGrid::of(128, 128).frame_offset(3), stride, 0}},
         "tuile hors tampon"},
        {"offset past the end", {DirtyTile{img.pixels, 0, img.pixels.size(), stride, 0}}, "tuile hors tampon"},
        {"bad stride wins over order", {t(1), DirtyTile{img.pixels, 0, 0, 4, 0}}, "tuile hors tampon"},
    };
    for (const auto& c : cases) {
        auto msg = tile_stream_write(c.tiles, 128, 128, options(80, 1), 6);
        ASSERT_FALSE(msg.ok()) << c.name;
        EXPECT_EQ(msg.error(), vexo::VexoError::protocol(c.text)) << c.name;
    }
    // The exact end of the slice is enough.
    const DirtyTile last{short_slice.first(short_slice.size() - 3), 3, TileGrid::of(128, 128).frame_offset(3), stride, 0};
    Bytes packed(64 * 64 * 4, 7);
    const DirtyTile alone{packed, 0, 0, 256, 0};
    EXPECT_TRUE(tile_stream_write(std::span(&alone, 1), 128, 128, options(0, 0), 6).ok());
    EXPECT_FALSE(tile_stream_write(std::span(&last, 1), 128, 128, options(0, 0), 6).ok());
}

}  // namespace
}  // namespace zanur::codec

// The run count of tiles of every width (the vector loop's tails) and a frame stride wider than
// the tile, against the count of its definition: pixels that equal neither their left nor their
// upper neighbour.
TEST(TileStream, RunCountOfEveryTileWidth) {
    std::mt19937 random(5);
    constexpr std::size_t stride = 80 * 4;
    std::vector<std::uint8_t> frame(stride * 64);
    // Few colours, so that runs of both kinds are common.
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        const std::uint32_t v = random() % 3 == 0 ? random() % 4 : 0;
        std::memcpy(&frame[i], &v, 4);
    }
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        std::uint32_t v;
        std::memcpy(&v, &frame[4 + y * stride + 4 * x], 4);
        return v;
    };
    zanur::codec::TileScratch scratch;
    for (std::uint32_t w = 1; w <= 64; ++w)
        for (std::uint32_t h : {1u, 2u, 37u, 64u}) {
            std::uint64_t runs = 0;
            for (std::uint32_t y = 0; y < h; ++y)
                for (std::uint32_t x = 0; x < w; ++x)
                    runs += !((x > 0 && px(x, y) == px(x - 1, y)) || (y > 0 && px(x, y) == px(x, y - 1)));
            const zanur::codec::DirtyTile tile{frame, 0, 4, stride, 0};
            EXPECT_EQ(zanur::codec::tile_run_count(scratch, tile, w, h), runs) << w << "×" << h;
        }
}
