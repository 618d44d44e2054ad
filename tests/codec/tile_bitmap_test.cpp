#include "codec/tile_bitmap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "codec/image_settings.hpp"

namespace zanur::codec {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(TileBitmap, RectanglesToTiles) {
    struct Case {
        const char* name;
        std::uint32_t w, h;
        std::vector<Rect> rects;
        Bytes expected;
    };
    const Case cases[] = {
        {"last pixel of tile 0", 128, 64, {{63, 63, 1, 1}}, {0x01}},
        {"first pixel of tile 1", 128, 64, {{64, 0, 1, 1}}, {0x02}},
        {"corner of four tiles", 128, 128, {{63, 63, 2, 2}}, {0x0F}},
        {"whole 3×2 grid leaves the spare bits clear", 130, 70, {{0, 0, 130, 70}}, {0x3F}},
        {"width past 2^32 is cut at the right edge", 300, 64, {{100, 0, 0xFFFFFFF0u, 1}}, {0x1E}},
        {"height past 2^32 is cut at the bottom", 64, 200, {{0, 70, 1, 0xFFFFFFFFu}}, {0x0E}},
        {"empty rectangle", 128, 128, {{10, 10, 0, 5}}, {0x00}},
        {"off the frame", 128, 128, {{128, 0, 10, 10}}, {0x00}},
        {"union of several", 640, 128, {{0, 0, 1, 1}, {600, 100, 5, 5}, {0, 0, 1, 1}}, {0x01, 0x00, 0x08}},
        {"empty frame", 0, 100, {{0, 0, 10, 10}}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rects_to_tile_bitmap(c.rects, c.w, c.h), c.expected) << c.name;
    }
}

TEST(TileBitmap, OrOverTheShorterLength) {
    Bytes target = {0x01, 0x10, 0x00};
    or_bitmap(target, Bytes{0x02, 0x01});
    EXPECT_EQ(target, (Bytes{0x03, 0x11, 0x00}));
    Bytes small = {0x80};
    or_bitmap(small, Bytes{0x01, 0xFF, 0xFF});
    EXPECT_EQ(small, Bytes{0x81});
}

TEST(TileBitmap, ListsSetBitsInARange) {
    const Bytes bm = {0b1001'0001, 0x00, 0x80};
    using V = std::vector<std::uint64_t>;
    EXPECT_EQ(tiles_in_bitmap(bm, 0, 24), (V{0, 4, 7, 23}));
    EXPECT_EQ(tiles_in_bitmap(bm, 1, 23), (V{4, 7}));
    EXPECT_EQ(tiles_in_bitmap(bm, 7, 8), (V{7}));
    EXPECT_EQ(tiles_in_bitmap(bm, 8, 8), V{});
    EXPECT_EQ(tiles_in_bitmap(bm, 20, 1000), (V{23}));
}

TEST(CodecHelpers, BurstBudget) {
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    struct Case {
        std::uint8_t rtt_known;
        std::int64_t rtt;
        std::uint8_t rate_known;
        double rate;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {1, 1'000, 1, 10'000'000, 32'768},   {1, 5'000, 1, 10'000'000, 50'000},
        {1, 100'000, 1, 10'000'000, 65'536}, {1, 3'276'900, 1, 10'000, 32'769},
        {1, 3'276'800, 1, 10'000, 32'768},   {0, 5'000, 1, 10'000'000, 32'768},
        {1, 5'000, 0, 10'000'000, 32'768},   {1, 0, 1, 10'000'000, 32'768},
        {1, -5, 1, 10'000'000, 32'768},      {1, 5'000, 1, 0, 32'768},
        {1, 5'000, 1, -1, 32'768},           {1, 5'000, 1, inf, 32'768},
        {1, 5'000, 1, nan, 32'768},          {1, std::numeric_limits<std::int64_t>::max(), 1, 1e300, 65'536},
    };
    for (const auto& c : cases)
        EXPECT_EQ(burst_budget(c.rtt_known, c.rtt, c.rate_known, c.rate), c.expected)
            << c.rtt << " µs at " << c.rate;
}

TEST(ImageSettings, MergeOverrideAndClampSize) {
    EXPECT_EQ(merge_override(0, 80, std::nullopt, 50), (ImageSettings{0, 80}));
    EXPECT_EQ(merge_override(0, 80, true, 50), (ImageSettings{1, 50}));
    EXPECT_EQ(merge_override(0, 80, false, 50), (ImageSettings{0, 50}));
    EXPECT_EQ(merge_override(1, 30, false, 50), (ImageSettings{1, 30}));
    using P = std::pair<std::uint32_t, std::uint32_t>;
    EXPECT_EQ(clamp_size(3840, 2160, std::nullopt), (P{3840, 2160}));
    EXPECT_EQ(clamp_size(3840, 2160, P{1920, 4000}), (P{1920, 2160}));
}

}  // namespace
}  // namespace zanur::codec
