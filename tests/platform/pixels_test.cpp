#include "platform/capture/pixels.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace zanur::pixels {
namespace {

std::vector<std::uint8_t> bgra_image(std::uint32_t w, std::uint32_t h, std::size_t pitch, std::uint32_t seed) {
    std::vector<std::uint8_t> img(pitch * h);
    std::mt19937 rng(seed);
    for (auto& b : img) b = static_cast<std::uint8_t>(rng());
    (void)w;
    return img;
}

TEST(BgraToRgba, SwapsRedAndBlueAndForcesAlpha) {
    const std::uint8_t one[] = {10, 20, 30, 0};
    EXPECT_EQ(capture::bgra_to_rgba(one, 4, 4, 1, 1), (std::vector<std::uint8_t>{30, 20, 10, 255}));
}

// Widths around the vector block sizes, padded pitches and random content against a
// pixel-by-pixel reading.
TEST(BgraToRgba, MatchesPerPixelReadingForAllWidths) {
    for (std::uint32_t w : {1u, 3u, 4u, 7u, 8u, 9u, 15u, 16u, 17u, 33u, 101u}) {
        const std::uint32_t h = 5;
        const std::size_t pitch = w * 4 + 12;
        const auto src = bgra_image(w, h, pitch, w);
        const auto out = capture::bgra_to_rgba(src.data(), src.size(), pitch, w, h);
        ASSERT_EQ(out.size(), std::size_t{w} * h * 4);
        for (std::uint32_t y = 0; y < h; ++y)
            for (std::uint32_t x = 0; x < w; ++x) {
                const std::uint8_t* s = &src[y * pitch + x * 4];
                const std::uint8_t* o = &out[(y * w + x) * 4];
                ASSERT_EQ(o[0], s[2]);
                ASSERT_EQ(o[1], s[1]);
                ASSERT_EQ(o[2], s[0]);
                ASSERT_EQ(o[3], 255);
            }
    }
}

TEST(BgraToRgba, ShortSourceLeavesZeros) {
    const std::uint32_t w = 4, h = 4;
    const auto src = bgra_image(w, h, 16, 1);
    // Two rows short.
    auto out = capture::bgra_to_rgba(src.data(), 32, 16, w, h);
    for (std::size_t i = 32; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << i;
    EXPECT_EQ(out[3], 255);
    // A row cut inside its third pixel converts two pixels of that row.
    out = capture::bgra_to_rgba(src.data(), 16 + 11, 16, w, h);
    EXPECT_EQ(out[16 + 7], 255);
    EXPECT_EQ(out[16 + 11], 0);
    EXPECT_EQ(out[16 + 8], 0);
    // Width wider than the pitch allows converts what the row holds.
    out = capture::bgra_to_rgba(src.data(), src.size(), 8, 4, 2);
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out[11], 0);
}

// Straightforward reading of the area-average rule, for comparison.
std::vector<std::uint8_t> reference_resample(const std::vector<std::uint8_t>& src, std::size_t pitch,
                                             std::uint32_t sw, std::uint32_t sh, int rot, std::uint32_t tw,
                                             std::uint32_t th) {
    const std::uint32_t rw = (rot & 1) ? sh : sw, rh = (rot & 1) ? sw : sh;
    std::vector<std::uint8_t> out(std::size_t{tw} * th * 4);
    auto at = [&](std::uint32_t u, std::uint32_t v) -> const std::uint8_t* {
        std::uint32_t col = u, row = v;
        if (rot == 1) { col = v; row = sh - 1 - u; }
        if (rot == 2) { col = sw - 1 - u; row = sh - 1 - v; }
        if (rot == 3) { col = sw - 1 - v; row = u; }
        return &src[row * pitch + col * 4];
    };
    for (std::uint32_t y = 0; y < th; ++y)
        for (std::uint32_t x = 0; x < tw; ++x) {
            std::uint64_t c0 = std::uint64_t{x} * rw / tw, c1 = std::uint64_t{x + 1} * rw / tw;
            std::uint64_t d0 = std::uint64_t{y} * rh / th, d1 = std::uint64_t{y + 1} * rh / th;
            c1 = std::max(c1, c0 + 1);
            d1 = std::max(d1, d0 + 1);
            std::uint64_t s[3] = {0, 0, 0}, n = 0;
            for (auto v = d0; v < d1; ++v)
                for (auto u = c0; u < c1; ++u) {
                    const std::uint8_t* p = at(static_cast<std::uint32_t>(u), static_cast<std::uint32_t>(v));
                    for (int k = 0; k < 3; ++k) s[k] += p[k];
                    ++n;
                }
            for (int k = 0; k < 3; ++k) out[(y * tw + x) * 4 + k] = static_cast<std::uint8_t>((s[k] + n / 2) / n);
            out[(y * tw + x) * 4 + 3] = 255;
        }
    return out;
}

// The copy that reports changes leaves the same bytes as the resampler at the same size, and
// reports a change exactly when one of them differs (the source's fourth byte never counts).
TEST(CopyOpaqueChanged, SameBytesAsResampleAndReportsChanges) {
    for (std::uint32_t w : {1u, 3u, 4u, 5u, 17u, 64u}) {
        const std::uint32_t h = 4;
        const std::size_t pitch = w * 4 + 8;
        auto src = bgra_image(w, h, pitch, w + 100);
        std::vector<std::uint8_t> expected(std::size_t{w} * h * 4), dst(expected.size(), 0);
        ASSERT_TRUE(capture::resample(src.data(), src.size(), pitch, w, h, 0, w, h, expected.data(), expected.size()));
        EXPECT_TRUE(capture::copy_opaque_changed(src.data(), pitch, w, h, dst.data())) << w;
        EXPECT_EQ(dst, expected) << w;
        EXPECT_FALSE(capture::copy_opaque_changed(src.data(), pitch, w, h, dst.data())) << w;
        src[(h - 1) * pitch + (w - 1) * 4 + 3] ^= 0x5A;  // the X byte of the last pixel
        EXPECT_FALSE(capture::copy_opaque_changed(src.data(), pitch, w, h, dst.data())) << w;
        src[(h - 1) * pitch + (w - 1) * 4 + 1] ^= 0x01;  // its green
        EXPECT_TRUE(capture::copy_opaque_changed(src.data(), pitch, w, h, dst.data())) << w;
        ASSERT_TRUE(capture::resample(src.data(), src.size(), pitch, w, h, 0, w, h, expected.data(), expected.size()));
        EXPECT_EQ(dst, expected) << w;
    }
}

TEST(Resample, AveragesBlocksRoundingHalfUp) {
    // 4x2 -> 2x1: left block bytes 1,2,2,2 -> 2 (7/4 rounds up); right block 1,1,2,2 -> 2.
    std::vector<std::uint8_t> src = {1, 1, 1, 0, 2, 2, 2, 0, 1, 1, 1, 0, 1, 1, 1, 0,  //
                                     2, 2, 2, 0, 2, 2, 2, 0, 2, 2, 2, 0, 2, 2, 2, 0};
    std::vector<std::uint8_t> dst(8, 0xAA);
    ASSERT_TRUE(capture::resample(src.data(), src.size(), 16, 4, 2, 0, 2, 1, dst.data(), dst.size()));
    EXPECT_EQ(dst, (std::vector<std::uint8_t>{2, 2, 2, 255, 2, 2, 2, 255}));
}

TEST(Resample, EnlargingRepeatsAndRotationMapsCorners) {
    std::vector<std::uint8_t> one = {9, 8, 7, 1};
    std::vector<std::uint8_t> dst(16);
    ASSERT_TRUE(capture::resample(one.data(), 4, 4, 1, 1, 0, 2, 2, dst.data(), dst.size()));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(std::vector<std::uint8_t>(dst.begin() + 4 * i, dst.begin() + 4 * i + 4),
                                          (std::vector<std::uint8_t>{9, 8, 7, 255}));
    // 3x2 source, pixel value = 10·row + col; rotation 1 to 2x3: target (0,0) is column 0, row 1.
    std::vector<std::uint8_t> src(24);
    for (int r = 0; r < 2; ++r)
        for (int c = 0; c < 3; ++c) src[(r * 3 + c) * 4] = static_cast<std::uint8_t>(10 * r + c);
    std::vector<std::uint8_t> rot(24);
    ASSERT_TRUE(capture::resample(src.data(), src.size(), 12, 3, 2, 1, 2, 3, rot.data(), rot.size()));
    EXPECT_EQ(rot[0], 10);
    EXPECT_EQ(rot[4], 0);
}

TEST(Resample, MatchesReferenceAcrossSizesAndRotations) {
    struct Case {
        std::uint32_t sw, sh, tw, th;
    };
    // Exact halves and exact 3:2 shrinks (paths of their own) with widths that end in the vector
    // steps and past them.
    const Case cases[] = {{17, 11, 5, 3}, {17, 11, 17, 11}, {16, 9, 7, 13}, {5, 3, 12, 9},
                          {64, 48, 1, 1}, {31, 7, 30, 6},  {34, 10, 17, 5}, {16, 8, 8, 4},
                          {45, 21, 30, 14}, {6, 9, 4, 6},  {3, 3, 2, 2},    {46, 21, 30, 14},
                          {50, 30, 20, 12}, {71, 22, 20, 6}, {38, 19, 9, 5},  {16, 150, 4, 3}};
    for (const Case& c : cases)
        for (int rot = 0; rot < 4; ++rot) {
            const std::size_t pitch = c.sw * 4 + 8;
            const auto src = bgra_image(c.sw, c.sh, pitch, c.sw * 31 + rot);
            const std::uint32_t tw = (rot & 1) ? c.th : c.tw;
            const std::uint32_t th = (rot & 1) ? c.tw : c.th;
            std::vector<std::uint8_t> dst(std::size_t{tw} * th * 4);
            ASSERT_TRUE(capture::resample(src.data(), src.size(), pitch, c.sw, c.sh, static_cast<std::uint8_t>(rot), tw, th,
                                 dst.data(), dst.size()));
            EXPECT_EQ(dst, reference_resample(src, pitch, c.sw, c.sh, rot, tw, th))
                << c.sw << "x" << c.sh << " rot " << rot << " -> " << tw << "x" << th;
        }
}

// A screen of the corpus as B,G,R,A rows `pitch` bytes apart (empty when it cannot be read).
std::vector<std::uint8_t> corpus_bgra(const std::string& name, std::uint32_t width, std::uint32_t height,
                                      std::size_t pitch) {
    const std::string path = std::string(ZANUR_SOURCE_DIR) + "/tests/corpus/" + name;
    const std::string cmd = "/usr/bin/python3 -c 'import sys; from PIL import Image; "
                            "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert(\"RGBA\").tobytes(\"raw\", \"BGRA\"))' '" +
                            path + "' 2>/dev/null";
    std::vector<std::uint8_t> packed(std::size_t{width} * height * 4);
    FILE* pipe = popen(cmd.c_str(), "r");
    if (pipe == nullptr) return {};
    const std::size_t got = std::fread(packed.data(), 1, packed.size(), pipe);
    if (pclose(pipe) != 0 || got != packed.size()) return {};
    std::vector<std::uint8_t> img(pitch * height, 0x5A);
    for (std::uint32_t y = 0; y < height; ++y)
        std::copy_n(packed.data() + std::size_t{y} * width * 4, std::size_t{width} * 4, img.data() + y * pitch);
    return img;
}

TEST(Resample, CorpusScreensMatchReferenceAtCommonOutputSizes) {
    struct Case {
        std::uint32_t tw, th;
    };
    const Case sizes[] = {{1280, 720}, {960, 540}, {1366, 768}, {1600, 900}};
    for (const char* name : {"webpage.png", "photo.png", "terminal.png"}) {
        const std::size_t pitch = 1920 * 4 + 64;
        const auto src = corpus_bgra(name, 1920, 1080, pitch);
        ASSERT_FALSE(src.empty()) << "corpus screen " << name << " unreadable";
        for (const Case& c : sizes) {
            std::vector<std::uint8_t> dst(std::size_t{c.tw} * c.th * 4);
            ASSERT_TRUE(capture::resample(src.data(), src.size(), pitch, 1920, 1080, 0, c.tw, c.th, dst.data(), dst.size()));
            EXPECT_TRUE(dst == reference_resample(src, pitch, 1920, 1080, 0, c.tw, c.th))
                << name << " -> " << c.tw << "x" << c.th;
        }
    }
}

// White blocks at the limits of the sums (16 and 256 pixels) and just past: the largest sums
// stay exact.
TEST(Resample, WhiteBlocksStayWhite) {
    struct Case {
        std::uint32_t sw, sh, tw, th;
    };
    const Case cases[] = {{15, 15, 1, 1}, {16, 16, 1, 1}, {17, 17, 1, 1}, {64, 4, 16, 1},
                          {68, 5, 16, 1}, {16, 150, 4, 3}, {12, 9, 8, 6}};
    for (const Case& c : cases) {
        const std::vector<std::uint8_t> src(std::size_t{c.sw} * c.sh * 4, 0xFF);
        std::vector<std::uint8_t> dst(std::size_t{c.tw} * c.th * 4, 0);
        ASSERT_TRUE(capture::resample(src.data(), src.size(), c.sw * 4, c.sw, c.sh, 0, c.tw, c.th, dst.data(), dst.size()));
        EXPECT_EQ(dst, std::vector<std::uint8_t>(dst.size(), 0xFF)) << c.sw << "x" << c.sh << " -> " << c.tw << "x" << c.th;
    }
}

TEST(Resample, RefusesBuffersTooShortForTheSizes) {
    std::vector<std::uint8_t> src(4 * 4 * 4), dst(2 * 2 * 4);
    EXPECT_FALSE(capture::resample(src.data(), src.size() - 1, 16, 4, 4, 0, 2, 2, dst.data(), dst.size()));
    EXPECT_FALSE(capture::resample(src.data(), src.size(), 16, 4, 4, 0, 2, 2, dst.data(), dst.size() - 1));
    EXPECT_FALSE(capture::resample(src.data(), src.size(), 12, 4, 4, 0, 2, 2, dst.data(), dst.size()));
    EXPECT_FALSE(capture::resample(src.data(), src.size(), 16, 4, 4, 4, 2, 2, dst.data(), dst.size()));
    EXPECT_FALSE(capture::resample(src.data(), src.size(), 16, 4, 4, 0, 0, 2, dst.data(), dst.size()));
    // The last row needs only its pixels, not a whole pitch.
    EXPECT_TRUE(capture::resample(src.data(), 16 * 3 + 16, 20, 4, 3, 0, 2, 2, dst.data(), dst.size()));
}

}  // namespace
}  // namespace zanur::pixels
