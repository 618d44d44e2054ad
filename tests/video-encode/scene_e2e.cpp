// The test scene saved as a PNG, read back by ffmpeg: the file is a faithful picture of the
// scene, and the decoded picture shows the scene's geometry.
#include <gtest/gtest.h>

#include "video-encode/decoder_support.hpp"
#include "video-encode/desktop/scene.hpp"

namespace zanur::video_encode::desktop {
namespace {

TEST(DesktopSceneFile, PngDecodesToTheScene) {
    const auto dir = testing::scratch_folder();
    DesktopScene s = build_scene(1920, 1080);
    animate_scene(s, 3);
    testing::write_file(dir / "scene.png", testing::png_rgba(s.pixels, s.width, s.height));
    const std::string raw = testing::shell("ffmpeg -v error -i " + testing::quote(dir / "scene.png") +
                                           " -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(raw.size(), s.pixels.size()) << raw.substr(0, 200);
    EXPECT_TRUE(std::equal(s.pixels.begin(), s.pixels.end(), reinterpret_cast<const std::uint8_t*>(raw.data())));
    const std::string probe = testing::shell("ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
                                             testing::quote(dir / "scene.png"));
    EXPECT_EQ(probe, "1920,1080\n");
}

}  // namespace
}  // namespace zanur::video_encode::desktop
