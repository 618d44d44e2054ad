#include "codec/scale.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "codec/codec_support.hpp"

namespace zanur::codec {
namespace {

using namespace testing;

// The area mean written out pixel by pixel, straight from its definition.
Bytes naive_area_mean(const Rgba& img, std::uint32_t tw, std::uint32_t th) {
    Bytes out(std::size_t{tw} * th * 4);
    const double rx = double(img.width) / tw, ry = double(img.height) / th;
    for (std::uint32_t y = 0; y < th; ++y) {
        std::uint64_t y0 = std::uint64_t(std::floor(ry * y)), y1 = std::uint64_t(std::ceil(ry * (y + 1)));
        y1 = y1 <= y0 ? y0 + 1 : std::min<std::uint64_t>(y1, img.height);
        for (std::uint32_t x = 0; x < tw; ++x) {
            std::uint64_t x0 = std::uint64_t(std::floor(rx * x)), x1 = std::uint64_t(std::ceil(rx * (x + 1)));
            x1 = x1 <= x0 ? x0 + 1 : std::min<std::uint64_t>(x1, img.width);
            for (int c = 0; c < 4; ++c) {
                std::uint64_t sum = 0;
                for (auto sy = y0; sy < y1; ++sy)
                    for (auto sx = x0; sx < x1; ++sx) sum += img.pixels[(sy * img.width + sx) * 4 + c];
                out[(std::size_t{y} * tw + x) * 4 + c] = std::uint8_t(sum / ((y1 - y0) * (x1 - x0)));
            }
        }
    }
    return out;
}

TEST(Downscale, MatchesTheAreaMeanOnEveryShape) {
    const Rgba web = corpus_image("webpage.png");
    struct Case {
        std::string name;
        Rgba img;
        std::uint32_t tw, th;
    };
    std::vector<Case> cases = {
        {"halving with odd output width", noise(1918, 1080, 1), 959, 540},
        {"2:1 with an odd source height", noise(640, 481, 2), 320, 241},
        {"1.5:1, overlapping blocks", noise(1920, 1080, 3), 1280, 720},
        {"1.5:1, vector steps and every tail", noise(45, 21, 8), 30, 14},
        {"1.5:1, narrower than a vector step", noise(6, 9, 9), 4, 6},
        {"1.5:1, one block", noise(3, 3, 10), 2, 2},
        {"just off 1.5:1", noise(1921, 1080, 11), 1280, 720},
        {"2.4:1, blocks of three and four columns", noise(1920, 1080, 12), 800, 450},
        {"white, the largest 16-bit block", solid(16, 16, 0xFFFFFFFF), 1, 1},
        {"white, just past it", solid(17, 17, 0xFFFFFFFF), 1, 1},
        {"white, 1.2:1", solid(120, 60, 0xFFFFFFFF), 100, 50},
        {"just below 2:1", noise(1001, 501, 4), 500, 250},
        {"by one column", gradient(64, 64), 63, 63},
        {"to a thin strip", noise(300, 200, 5), 17, 11},
        {"same width", noise(5, 3, 6), 5, 3},
        {"wider than the source", noise(10, 10, 7), 20, 20},
    };
    cases.push_back({"webpage 1080p to 960", web, 960, 540});
    cases.push_back({"webpage 1080p to 1280", web, 1280, 720});
    cases.push_back({"webpage 1080p to 1600", web, 1600, 900});
    cases.push_back({"photo 1080p to 1280", corpus_image("photo.png"), 1280, 720});
    for (const auto& c : cases) {
        auto r = downscale_rgba_area(c.img.pixels, c.img.width, c.img.height, c.tw);
        ASSERT_TRUE(r.ok()) << c.name;
        EXPECT_EQ(r->height, c.th) << c.name;
        EXPECT_TRUE(r->pixels == naive_area_mean(c.img, c.tw, c.th)) << c.name;
    }
}

TEST(Downscale, SmallCasesByHand) {
    // 3 columns to 2: output 0 averages columns 0 and 1, output 1 columns 1 and 2.
    const Bytes three = {10, 20, 30, 40, 20, 40, 60, 80, 31, 61, 91, 121};
    auto r = downscale_rgba_area(three, 3, 1, 2);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->height, 1u);
    EXPECT_EQ(r->pixels, (Bytes{15, 30, 45, 60, 25, 50, 75, 100}));

    // 2×2 blocks, means truncated.
    const Bytes four = {0, 0, 0, 255, 1, 1, 1, 255, 1, 2, 3, 254, 1, 2, 3, 255};
    r = downscale_rgba_area(four, 2, 2, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->pixels, (Bytes{0, 1, 1, 254}));

    // A whole frame to one pixel holds the mean of all of it.
    const Rgba g = gradient(1920, 1080);
    r = downscale_rgba_area(g.pixels, 1920, 1080, 1);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->height, 1u);
    for (int c = 0; c < 4; ++c) {
        std::uint64_t sum = 0;
        for (std::size_t i = c; i < g.pixels.size(); i += 4) sum += g.pixels[i];
        EXPECT_EQ(r->pixels[c], sum / (1920 * 1080)) << "channel " << c;
    }
}

TEST(Downscale, TargetHeights) {
    EXPECT_EQ(scaled_height(1920, 1080, 960), 540u);
    EXPECT_EQ(scaled_height(7680, 4320, 3840), 2160u);
    EXPECT_EQ(scaled_height(1920, 1080, 1), 1u);
    EXPECT_EQ(scaled_height(8192, 1, 1), 1u);     // rounds to 0, raised to 1
    EXPECT_EQ(scaled_height(3, 5, 1), 2u);        // 1.667
    EXPECT_EQ(scaled_height(4, 2, 1), 1u);        // 0.5 rounds away from zero
    EXPECT_EQ(scaled_height(1, 8192, 8192), 8192u);  // capped
}

TEST(Downscale, Errors) {
    const Bytes px(16 * 16 * 4, 0);
    struct Case {
        std::size_t bytes;
        std::uint32_t w, h, tw;
        const char* text;
    };
    const Case cases[] = {
        {px.size(), 16, 16, 0, "dimensions d'image invalides"},
        {px.size(), 16, 16, 8193, "dimensions d'image invalides"},
        {0, 0, 16, 8, "dimensions d'image invalides"},
        {px.size(), 16, 0, 8, "dimensions d'image invalides"},
        {px.size() - 1, 16, 16, 8, "pixels incohérents"},
        {px.size(), 16, 15, 8, "pixels incohérents"},
    };
    for (const auto& c : cases) {
        auto r = downscale_rgba_area(std::span(px).first(c.bytes), c.w, c.h, c.tw);
        ASSERT_FALSE(r.ok()) << c.w << "x" << c.h << "->" << c.tw;
        EXPECT_EQ(r.error(), vexo::VexoError::protocol(c.text));
    }
}

}  // namespace
}  // namespace zanur::codec
