// Tile and frame read-back through the staging layout of a device with padded rows.
#include "platform/capture/gpu_readback.hpp"
#include "platform/sim/local_objects.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zanur::gpu {
namespace {

using capture::PooledTexture;
using capture::Rect;

// A texture whose pixels name their position: B = x, G = y, R = x + y (mod 256), X = 0.
std::shared_ptr<PooledTexture> texture(std::uint32_t w, std::uint32_t h) {
    auto t = std::make_shared<PooledTexture>();
    t->width = w;
    t->height = h;
    t->bgra.resize(std::size_t{w} * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            std::uint8_t* p = &t->bgra[(std::size_t{y} * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(x);
            p[1] = static_cast<std::uint8_t>(y);
            p[2] = static_cast<std::uint8_t>(x + y);
            p[3] = 0;
        }
    return t;
}

// RGBA of the texture's box, as the read-back must return it.
std::vector<std::uint8_t> expected(const PooledTexture& t, const Rect& r) {
    std::vector<std::uint8_t> out;
    for (std::uint32_t y = r.y; y < r.y + r.h; ++y)
        for (std::uint32_t x = r.x; x < r.x + r.w; ++x) {
            const std::uint8_t* p = &t.bgra[(std::size_t{y} * t.width + x) * 4];
            out.insert(out.end(), {p[2], p[1], p[0], 255});
        }
    return out;
}

TEST(GpuReadBack, SeventeenTilesUseTwoStagingRows) {
    auto t = texture(1100, 300);
    std::vector<Rect> rects;
    for (std::uint32_t k = 0; k < 17; ++k) rects.push_back({k * 64, (k % 3) * 64, 64, 64});
    rects[16] = {1036, 236, 64, 64};  // the last one in the bottom right corner
    rects[5] = {3, 7, 1, 1};          // smaller tiles too
    rects[9] = {500, 100, 17, 64};
    sim::SimGpuDevice* raw;
    auto device = std::make_shared<sim::SimGpuDevice>();
    raw = device.get();
    auto out = read_back_rects(*device, *t, rects);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 17u);
    for (std::size_t k = 0; k < rects.size(); ++k) EXPECT_EQ((*out)[k], expected(*t, rects[k])) << k;
    ASSERT_EQ(raw->stagings.size(), 1u);
    EXPECT_EQ(raw->stagings[0], std::make_pair(1024u, 128u));
    EXPECT_EQ(raw->copies[15].dx, 960u);
    EXPECT_EQ(raw->copies[15].dy, 0u);
    EXPECT_EQ(raw->copies[16].dx, 0u);
    EXPECT_EQ(raw->copies[16].dy, 64u);
    EXPECT_EQ(raw->maps, 1u);
    EXPECT_EQ(raw->unmaps, 1u);
}

TEST(GpuReadBack, StagingSizeFollowsTheTileCount) {
    auto t = texture(128, 128);
    struct Case {
        std::size_t n;
        std::uint32_t w, h;
    };
    for (const Case& c : {Case{1, 64, 64}, Case{16, 1024, 64}, Case{32, 1024, 128}, Case{33, 1024, 192}}) {
        sim::SimGpuDevice device;
        std::vector<Rect> rects(c.n, Rect{64, 64, 64, 64});
        ASSERT_TRUE(read_back_rects(device, *t, rects)) << c.n;
        EXPECT_EQ(device.stagings.at(0), std::make_pair(c.w, c.h)) << c.n;
    }
}

TEST(GpuReadBack, AnyBadRectangleRefusesTheWholeReadBack) {
    auto t = texture(200, 100);
    const std::uint32_t max = std::numeric_limits<std::uint32_t>::max();
    const Rect bad[] = {{0, 0, 65, 10}, {0, 0, 10, 65}, {0, 0, 0, 10},   {0, 0, 10, 0},
                        {150, 0, 51, 10}, {0, 90, 10, 11}, {max, 0, 2, 2}, {0, max - 1, 2, 2}};
    for (const Rect& r : bad) {
        sim::SimGpuDevice device;
        const Rect rects[] = {{0, 0, 64, 64}, r};
        EXPECT_FALSE(read_back_rects(device, *t, rects)) << r.x << "," << r.y << " " << r.w << "x" << r.h;
        EXPECT_TRUE(device.stagings.empty()) << "refused before touching the device";
    }
    sim::SimGpuDevice device;
    const Rect edge[] = {{136, 36, 64, 64}};  // exactly at the bottom right corner
    EXPECT_TRUE(read_back_rects(device, *t, edge));
}

TEST(GpuReadBack, DeviceFailures) {
    auto t = texture(64, 64);
    const Rect one[] = {{0, 0, 8, 8}};
    {
        sim::SimGpuDevice device;
        EXPECT_EQ(read_back_rects(device, *t, {}), std::vector<std::vector<std::uint8_t>>{});
        EXPECT_TRUE(device.stagings.empty());
    }
    {
        sim::SimGpuDevice device;
        device.staging_fails = true;
        EXPECT_FALSE(read_back_rects(device, *t, one));
    }
    {
        sim::SimGpuDevice device;
        device.map_fails = true;
        EXPECT_FALSE(read_back_rects(device, *t, one));
        EXPECT_EQ(device.unmaps, 0u);
    }
    {
        sim::SimGpuDevice device;
        device.map_without_data = true;
        EXPECT_FALSE(read_back_rects(device, *t, one));
        EXPECT_EQ(device.unmaps, 1u) << "a mapping without data is still unmapped";
    }
}

TEST(GpuReadBack, WholeFrameAtItsSizeAndScaled) {
    auto t = texture(64, 32);
    sim::SimGpuDevice device;
    auto full = read_back_frame(device, *t, 64, 32);
    ASSERT_TRUE(full);
    EXPECT_EQ(*full, expected(*t, {0, 0, 64, 32}));

    // Half size: each output pixel is the mean of a 2 × 2 block (x and y average to 2i + 0.5).
    auto half = read_back_frame(device, *t, 32, 16);
    ASSERT_TRUE(half);
    ASSERT_EQ(half->size(), 32u * 16 * 4);
    const std::uint8_t* p = &(*half)[(5 * 32 + 7) * 4];
    EXPECT_NEAR(p[2], 14.5, 0.51);  // B = x
    EXPECT_NEAR(p[1], 10.5, 0.51);  // G = y
    EXPECT_EQ(p[3], 255);

    EXPECT_EQ(device.frame_copies, 1u) << "the CPU copy is made once and kept";
    EXPECT_EQ(device.resource_copies, 2u);

    // Newer pixels of the same texture are read again.
    t->bgra[0] = 99;
    EXPECT_EQ((*read_back_frame(device, *t, 64, 32))[2], 99);
}

TEST(GpuReadBack, WholeFrameFailures) {
    auto t = texture(16, 16);
    sim::SimGpuDevice device;
    EXPECT_FALSE(read_back_frame(device, *t, 0, 16));
    EXPECT_FALSE(read_back_frame(device, *t, 16, 0));
    device.frame_copy_fails = true;
    EXPECT_FALSE(read_back_frame(device, *t, 16, 16));
    device.frame_copy_fails = false;
    EXPECT_TRUE(read_back_frame(device, *t, 16, 16)) << "the copy is tried again next time";
    EXPECT_EQ(device.frame_copies, 2u);
}

TEST(GpuReadBack, MemoryDeviceReadsSharedImages) {
    auto t = texture(300, 200);
    const Rect rects[] = {{10, 20, 64, 64}, {299, 199, 1, 1}};
    auto out = read_back_rects(*capture::memory_device(), *t, rects);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0], expected(*t, rects[0]));
    EXPECT_EQ((*out)[1], expected(*t, rects[1]));
    EXPECT_EQ(*read_back_frame(*capture::memory_device(), *t, 300, 200), expected(*t, {0, 0, 300, 200}));
}

}  // namespace
}  // namespace zanur::gpu
