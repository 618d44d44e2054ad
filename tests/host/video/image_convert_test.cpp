// Overlay conversions: the tile rectangles, the same tile messages whether the pixels come from
// a shared image (read back tile by tile) or from memory, the tiles too busy to code, and the
// start of the conversion thread, which always leaves one answer for the peer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/video/image_convert.hpp"
#include "host/video/video_fakes.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::video::ConvertRequest;
using host::video::FrameRef;
using host::video::Image;
using host::video::ImageMissing;
using ConvertRect = zanur::capture::Rect;

TEST(ImageConvert, TileRectanglesFollowTheGridAndStopAtThePictureEdge) {
    struct Case {
        std::uint64_t tile;
        std::uint32_t w, h;
        ConvertRect rect;
    };
    const Case cases[] = {
        {0, 100, 100, {0, 0, 64, 64}},   {1, 100, 100, {64, 0, 36, 64}},   {3, 100, 100, {64, 64, 36, 36}},
        {2, 100, 100, {0, 64, 64, 36}},  {4, 100, 100, {0, 0, 0, 0}},      // below the picture
        {5, 1280, 720, {320, 0, 64, 64}}, {239, 1280, 720, {1216, 704, 64, 16}},
    };
    for (const auto& c : cases) {
        const std::uint64_t tiles[] = {c.tile};
        EXPECT_EQ(host::video::tile_rects(tiles, c.w, c.h).at(0), c.rect) << c.tile << " of " << c.w << "×" << c.h;
    }
}

// RGBA noise-free picture with a different colour per 8×8 block, alpha 255.
std::vector<std::uint8_t> block_picture(std::uint32_t w, std::uint32_t h) {
    std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            auto* px = &p[(std::size_t(y) * w + x) * 4];
            px[0] = std::uint8_t((x / 8) * 40);
            px[1] = std::uint8_t((y / 8) * 30);
            px[2] = std::uint8_t(((x / 8 + y / 8) % 3) * 90);
            px[3] = 255;
        }
    return p;
}

std::shared_ptr<const FrameRef> memory_frame_ref(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
    auto ref = std::make_shared<FrameRef>();
    ref->frame = host::video::testing::rgba_frame(rgba, w, h);
    ref->width = w;
    ref->height = h;
    return ref;
}

std::shared_ptr<const FrameRef> texture_frame_ref(const std::vector<std::uint8_t>& rgba, std::uint32_t w, std::uint32_t h) {
    auto texture = std::make_shared<zanur::capture::PooledTexture>();
    texture->width = w;
    texture->height = h;
    texture->bgra.resize(rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        texture->bgra[i] = rgba[i + 2];
        texture->bgra[i + 1] = rgba[i + 1];
        texture->bgra[i + 2] = rgba[i];
        texture->bgra[i + 3] = 0;
    }
    zanur::capture::CapturedFrame image;
    image.width = w;
    image.height = h;
    image.gpu = zanur::capture::GpuFrame{texture, nullptr};
    auto ref = std::make_shared<FrameRef>();
    ref->frame = std::make_shared<host::capture::ScreenFrame>(std::move(image), 0, std::nullopt);
    ref->width = w;
    ref->height = h;
    return ref;
}

ConvertRequest convert_request(std::shared_ptr<const FrameRef> frame, std::vector<std::uint64_t> tiles) {
    ConvertRequest r;
    r.frame = std::move(frame);
    r.display = 1;
    r.width = 200;
    r.height = 130;
    r.tiles = std::move(tiles);
    r.budget = 1 << 20;
    r.message_cap = 1 << 20;
    r.pass = 42;
    return r;
}

TEST(ImageConvert, ASharedImageReadBackTileByTileCodesAsTheSamePixelsInMemory) {
    const auto rgba = block_picture(200, 130);
    const std::vector<std::uint64_t> tiles{0, 3, 5, 11};  // 4 columns: tile 11 is the clipped corner
    const auto from_memory = host::video::run_convert_job(convert_request(memory_frame_ref(rgba, 200, 130), tiles));
    const auto from_texture = host::video::run_convert_job(convert_request(texture_frame_ref(rgba, 200, 130), tiles));
    ASSERT_TRUE(std::holds_alternative<Image>(from_memory));
    ASSERT_TRUE(std::holds_alternative<Image>(from_texture));
    const auto& a = std::get<Image>(from_memory);
    const auto& b = std::get<Image>(from_texture);
    EXPECT_EQ(a.messages, b.messages);
    EXPECT_EQ(a.tiles, (std::vector<std::vector<std::uint64_t>>{tiles}));
    EXPECT_EQ(a.display, 1);
    EXPECT_EQ(a.pass, 42u);
    EXPECT_EQ(a.width, 200u);
    EXPECT_TRUE(a.not_sent.empty());

    // Read back directly, the clipped corner tile is 8 × 2 pixels of the picture.
    const auto pieces = host::video::read_back_tiles(*texture_frame_ref(rgba, 200, 130), std::vector<std::uint64_t>{11}, 200, 130);
    ASSERT_TRUE(pieces);
    ASSERT_EQ(pieces->at(0).size(), 8u * 2 * 4);
    EXPECT_TRUE(std::equal(pieces->at(0).begin(), pieces->at(0).begin() + 32, rgba.begin() + (128 * 200 + 192) * 4));
    EXPECT_FALSE(host::video::read_back_tiles(*memory_frame_ref(rgba, 200, 130), std::vector<std::uint64_t>{11}, 200, 130));
}

TEST(ImageConvert, BusyTilesAreLeftOutAndNothingToCodeGivesAMissingImage) {
    // Every pixel different from its neighbour: too many runs for lossless coding.
    std::vector<std::uint8_t> noise(64 * 64 * 4);
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = std::uint8_t((i * 2654435761u) >> 13);
    for (std::size_t i = 3; i < noise.size(); i += 4) noise[i] = 255;
    auto r = convert_request(memory_frame_ref(noise, 64, 64), {0});
    r.width = r.height = 64;
    const auto busy = host::video::run_convert_job(r);
    ASSERT_TRUE(std::holds_alternative<Image>(busy));
    EXPECT_TRUE(std::get<Image>(busy).messages.empty());
    EXPECT_EQ(std::get<Image>(busy).not_sent, (std::vector<std::uint64_t>{0}));

    EXPECT_TRUE(std::holds_alternative<ImageMissing>(host::video::run_convert_job(convert_request(nullptr, {0}))));
    EXPECT_TRUE(std::holds_alternative<ImageMissing>(
        host::video::run_convert_job(convert_request(memory_frame_ref(block_picture(200, 130), 200, 130), {}))));
    // Tiles of a larger picture than the frame holds cannot be read.
    auto too_big = convert_request(memory_frame_ref(block_picture(100, 100), 100, 100), {0});
    EXPECT_TRUE(std::holds_alternative<ImageMissing>(host::video::run_convert_job(too_big)));
}

TEST(ImageConvert, TheThreadAnswersOnceAndARefusedThreadLeavesOneMissingImage) {
    const auto rgba = block_picture(200, 130);
    auto subscriber = std::make_shared<host::video::VideoSubscriber>();
    auto r = convert_request(memory_frame_ref(rgba, 200, 130), {0, 1});
    r.subscriber = subscriber;
    std::string started_as;
    host::video::spawn_convert_thread(r, 7, [&](const std::string& name, std::function<void()>) {
        started_as = name;
        return false;
    });
    EXPECT_EQ(started_as, "zanur-overlay-7");
    auto items = subscriber->take_all();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ImageMissing>(items[0]));

    host::video::spawn_convert_thread(r, 8);
    for (auto until = std::chrono::steady_clock::now() + 20s; items = subscriber->take_all(), items.empty();) {
        ASSERT_LT(std::chrono::steady_clock::now(), until);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_EQ(items.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<Image>(items[0]));
}

}  // namespace
}  // namespace zanur
