#include <gtest/gtest.h>

#include <thread>

#include "video-encode/yuv/yuv.hpp"

namespace zanur::video_encode::yuv {
namespace {

// The formula in its unsigned 32-bit form (negative weights as 65536 − |c|, low byte of the
// shifted sum, minus 128 for chroma): an independent way to the same bytes.
Ycc reference(unsigned r, unsigned g, unsigned b) {
    const std::uint32_t y = (47 * r + 157 * g + 16 * b + 128) >> 8;
    const std::uint32_t cb = (65510 * r + 65449 * g + 112 * b + 128) >> 8;
    const std::uint32_t cr = (112 * r + 65434 * g + 65526 * b + 128) >> 8;
    return {std::uint8_t(16 + y), std::uint8_t(std::uint8_t(cb) + 128),
            std::uint8_t(std::uint8_t(cr) + 128)};
}

TEST(Yuv, NamedColours) {
    struct Case {
        std::uint8_t r, g, b;
        Ycc expected;
    } cases[] = {
        {255, 255, 255, {235, 127, 128}}, {0, 0, 0, {16, 128, 128}},   {128, 128, 128, {126, 128, 128}},
        {255, 0, 0, {63, 102, 240}},      {0, 255, 0, {172, 41, 26}}, {0, 0, 255, {32, 240, 118}},
    };
    for (const Case& c : cases) EXPECT_EQ(convert_pixel(c.r, c.g, c.b), c.expected) << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

// Every one of the 2^24 colours, through the vector path of a 4096 × 4096 frame, in both
// byte orders, equals the formula.
TEST(Yuv, EveryColourMatchesTheFormulaInBothOrders) {
    constexpr std::size_t side = 4096;
    std::vector<std::uint8_t> rgba(side * side * 4), bgra(side * side * 4);
    for (std::uint32_t c = 0; c < side * side; ++c) {
        const std::uint8_t r = c >> 16, g = c >> 8, b = c;
        std::uint8_t* p = &rgba[c * 4];
        p[0] = r, p[1] = g, p[2] = b, p[3] = 0x5A;
        std::uint8_t* q = &bgra[c * 4];
        q[0] = b, q[1] = g, q[2] = r, q[3] = 0xA5;
    }
    for (bool rgba_order : {true, false}) {
        CpuFrame frame{rgba_order ? rgba : bgra, side * 4, side, side, rgba_order};
        YuvPlanes planes = YuvPlanes::make(side, side);
        convert_frame(frame, planes);
        std::size_t wrong = 0;
        for (std::uint32_t c = 0; c < side * side && wrong < 5; ++c) {
            const Ycc want = reference(c >> 16, (c >> 8) & 0xFF, c & 0xFF);
            const Ycc got{planes.y[c], planes.cb[c], planes.cr[c]};
            if (!(got == want)) {
                ++wrong;
                ADD_FAILURE() << "colour " << std::hex << c << " order " << rgba_order;
            }
        }
    }
}

// Odd widths leave tails for the pixel loop; strides with gaps are read row by row, the gap
// bytes never read (they are poisoned and would change the result).
TEST(Yuv, VectorEqualsScalarForOddWidthsAndStrides) {
    std::uint64_t seed = 1;
    const auto next = [&] { return std::uint8_t((seed = seed * 6364136223846793005ULL + 1442695040888963407ULL) >> 56); };
    for (std::size_t width : {1u, 15u, 16u, 17u, 31u, 33u, 130u}) {
        for (std::size_t gap : {0u, 1u, 3u, 64u}) {
            const std::size_t height = 5, stride = width * 4 + gap;
            std::vector<std::uint8_t> pixels(stride * (height - 1) + width * 4);
            for (auto& b : pixels) b = next();
            for (bool order : {true, false}) {
                CpuFrame frame{pixels, stride, std::uint32_t(width), std::uint32_t(height), order};
                YuvPlanes fast = YuvPlanes::make(width, height), slow = YuvPlanes::make(width, height);
                convert_rows(frame, 0, fast.y, fast.cb, fast.cr, width);
                convert_rows_scalar(frame, 0, slow.y, slow.cb, slow.cr, width);
                EXPECT_EQ(fast.y, slow.y) << width << " " << gap;
                EXPECT_EQ(fast.cb, slow.cb) << width << " " << gap;
                EXPECT_EQ(fast.cr, slow.cr) << width << " " << gap;
                for (std::size_t row = 0; row < height; ++row)
                    for (std::size_t x = 0; x < width; ++x) {
                        const std::uint8_t* p = &pixels[row * stride + x * 4];
                        const Ycc want = order ? reference(p[0], p[1], p[2]) : reference(p[2], p[1], p[0]);
                        ASSERT_EQ(fast.y[row * width + x], want.y);
                        ASSERT_EQ(fast.cr[row * width + x], want.cr);
                    }
            }
        }
    }
}

TEST(Yuv, RowSplit) {
    struct Case {
        std::size_t height;
        unsigned processors;
        std::size_t threads, chunk;
    } cases[] = {
        {1080, 8, 4, 270}, {1080, 3, 3, 360}, {127, 8, 1, 127}, {128, 8, 2, 64},
        {128, 1, 1, 128},  {1080, 0, 1, 1080}, {200, 4, 3, 67},
    };
    for (const Case& c : cases) {
        const RowSplit s = split_rows(c.height, c.processors);
        EXPECT_EQ(s.threads, c.threads) << c.height << " " << c.processors;
        EXPECT_EQ(s.chunk_rows, c.chunk) << c.height << " " << c.processors;
    }
}

TEST(Yuv, ThreadedFrameEqualsSingleThreaded) {
    const std::uint32_t width = 100, height = 202;
    const std::size_t stride = width * 4 + 12;
    std::vector<std::uint8_t> pixels(stride * height);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = std::uint8_t(i * 7 + i / 13);
    CpuFrame frame{pixels, stride, width, height, false};
    YuvPlanes one = YuvPlanes::make(width, height), many = YuvPlanes::make(width, height);
    convert_frame(frame, one, 1);
    convert_frame(frame, many, 4);  // three workers, the last one shorter
    EXPECT_EQ(one.y, many.y);
    EXPECT_EQ(one.cb, many.cb);
    EXPECT_EQ(one.cr, many.cr);
}

}  // namespace
}  // namespace zanur::video_encode::yuv
