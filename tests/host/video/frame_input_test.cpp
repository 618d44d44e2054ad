// How captured frames reach an encoder as pictures in memory.
#include <gtest/gtest.h>

#include "host/video/frame_input.hpp"
#include "host/video/video_fakes.hpp"

namespace zanur::host::video {
namespace {

TEST(FrameInput, AFailedReadBackGivesABlackPictureOfTheFramesSize) {
    zanur::capture::CapturedFrame image;
    image.width = 6;
    image.height = 4;
    image.sequence = 3;
    auto texture = std::make_shared<zanur::capture::PooledTexture>();
    texture->width = 6;
    texture->height = 4;
    texture->bgra.assign(5, 0xFF);  // too short: the copy fails
    image.gpu = zanur::capture::GpuFrame{texture, nullptr};
    const auto frame = std::make_shared<capture::ScreenFrame>(std::move(image), 0, std::nullopt);
    const auto* pixels = frame->pixels();
    ASSERT_NE(pixels, nullptr);
    EXPECT_EQ(*pixels, std::vector<std::uint8_t>(6 * 4 * 4, 0));
    EXPECT_EQ(frame->pixels(), pixels);  // read once
    auto input = cpu_input(frame, {6, 4});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->frame.pixels.size(), 96u);
}

TEST(FrameInput, WidePicturesAreReducedAndOddSidesCut) {
    std::vector<std::uint8_t> rgba(std::size_t(7680) * 10 * 4, 0);
    for (std::size_t i = 0; i < rgba.size(); i += 8) rgba[i] = 200;  // every other pixel
    const auto wide = testing::rgba_frame(rgba, 7680, 10);
    auto input = cpu_input(wide, {3840, 4});
    ASSERT_TRUE(input);
    EXPECT_EQ(input->frame.stride, 3840u * 4);
    EXPECT_EQ(input->ref->height, 5u);
    EXPECT_EQ(input->frame.pixels[0], 100);  // the average of two pixels
    EXPECT_TRUE(input->frame.rgba_order);

    const auto odd = testing::solid_frame(641, 361, 1);
    auto cut = cpu_input(odd, {640, 360});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->frame.width, 640u);
    EXPECT_EQ(cut->frame.stride, 641u * 4);
    EXPECT_EQ(cut->ref->frame, odd);  // no copy
}

TEST(FrameInput, ConfigurationClamps) {
    EXPECT_EQ(clamp_bitrate(0), 100'000u);
    EXPECT_EQ(clamp_bitrate(-5), 100'000u);
    EXPECT_EQ(clamp_bitrate(std::int64_t(1) << 40), 4'294'967'295u);
    EXPECT_EQ(clamp_fps(0), 1u);
    EXPECT_EQ(clamp_fps(1000), 240u);
    EXPECT_TRUE(is_444(1));
    EXPECT_TRUE(is_444(3));
    EXPECT_FALSE(is_444(0));
}

}  // namespace
}  // namespace zanur::host::video
