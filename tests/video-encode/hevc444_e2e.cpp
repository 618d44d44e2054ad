// The HEVC 4:4:4 encoder as the host reaches it (new_encoder with the driver library named by
// ZANUR_NVENC_DRIVER, here the stand-in over libx265): a 1080p stream of the test scene read
// back by ffprobe and ffmpeg, and the process-wide capability probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <regex>
#include <sstream>

#include "video-encode/bitstream/bitstream.hpp"
#include "video-encode/decoder_support.hpp"
#include "video-encode/desktop/scene.hpp"
#include "video-encode/new_encoder.hpp"

namespace zanur::video_encode {
namespace {

constexpr std::uint32_t hd_width = 1920, hd_height = 1080, hd_frames = 60;
constexpr std::uint32_t forced = 30;         // the frame given a keyframe request
constexpr std::uint32_t lowered_from = 40;   // bitrate lowered before this frame
constexpr std::uint32_t high_bitrate = 8'000'000, low_bitrate = 1'000'000;

void point_at_standin() { ASSERT_EQ(::setenv("ZANUR_NVENC_DRIVER", ZANUR_NVENC_STANDIN, 1), 0); }

std::vector<unsigned> nal_types(const std::vector<std::uint8_t>& au) {
    std::vector<unsigned> types;
    for (const auto& nal : bitstream::split_annexb(au))
        if (nal.length > 0) types.push_back((au[nal.start] >> 1) & 0x3F);
    return types;
}

TEST(Hevc444Stream, SceneAt1080pReadsBackAsRext444Bt709) {
    point_at_standin();
    EncoderConfig config;
    config.codec = CodecId::hevc_444;
    config.chroma_444 = true;
    config.width = hd_width;
    config.height = hd_height;
    config.fps = 30;
    config.bitrate = high_bitrate;
    auto created = new_encoder(config);
    ASSERT_TRUE(created.ok()) << display_text(created.error());
    VideoEncoder& encoder = **created;

    desktop::DesktopScene scene = desktop::build_scene(hd_width, hd_height);
    std::vector<EncodedUnit> units;
    std::vector<std::uint8_t> stream;
    for (std::uint32_t i = 0; i < hd_frames; ++i) {
        if (i == forced) encoder.request_keyframe();
        if (i == lowered_from) {
            ASSERT_TRUE(encoder.set_bitrate(low_bitrate).ok());
        }
        desktop::animate_scene(scene, i);
        auto unit = encoder.encode(scene.frame(), std::int64_t(i) * 33'333);
        ASSERT_TRUE(unit.ok()) << display_text(unit.error());
        ASSERT_TRUE(unit->has_value()) << "frame " << i;  // synchronous: one unit per frame
        stream.insert(stream.end(), (*unit)->data.begin(), (*unit)->data.end());
        units.push_back(std::move(**unit));
    }

    std::vector<std::uint32_t> keys;
    for (std::uint32_t i = 0; i < hd_frames; ++i) {
        const EncodedUnit& u = units[i];
        if (u.keyframe) keys.push_back(i);
        EXPECT_EQ(u.width, hd_width);
        EXPECT_EQ(u.timestamp_us, std::int64_t(i) * 33'333);
        EXPECT_TRUE(bitstream::check_access_unit(CodecId::hevc_444, u.data, u.keyframe).ok()) << i;
    }
    EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, forced}));
    // The forced keyframe starts with the parameter sets, so a decoder can join there.
    const auto forced_types = nal_types(units[forced].data);
    ASSERT_GE(forced_types.size(), 4u);
    EXPECT_EQ(std::vector<unsigned>(forced_types.begin(), forced_types.begin() + 3), (std::vector<unsigned>{32, 33, 34}));

    // The scene changes alike in every frame: the same content at an eighth of the rate
    // costs far fewer bytes per frame (frames right after a keyframe or the change are left out).
    const auto mean_bytes = [&](std::uint32_t from, std::uint32_t to) {
        std::size_t total = 0;
        for (std::uint32_t i = from; i < to; ++i) total += units[i].data.size();
        return double(total) / double(to - from);
    };
    const double high = mean_bytes(5, forced), low = mean_bytes(lowered_from + 5, hd_frames);
    EXPECT_LT(low, high * 0.6) << "bytes per frame: " << high << " then " << low;

    const auto dir = testing::scratch_folder();
    const auto file = dir / "scene.hevc";
    testing::write_file(file, stream);
    const std::string info = testing::shell(
        "ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,profile,pix_fmt,width,height,"
        "color_space,color_primaries,color_transfer,color_range -of default=nw=1 " + testing::quote(file));
    for (const char* expected : {"codec_name=hevc\n", "profile=Rext\n", "pix_fmt=yuv444p\n", "width=1920\n",
                                 "height=1080\n", "color_range=tv\n", "color_space=bt709\n", "color_transfer=bt709\n",
                                 "color_primaries=bt709\n"})
        EXPECT_NE(info.find(expected), std::string::npos) << expected << " in\n" << info;

    std::istringstream flags(testing::shell("ffprobe -v error -show_entries frame=key_frame -of csv=p=0 " +
                                            testing::quote(file)));
    std::vector<std::uint32_t> decoded_keys;
    std::uint32_t decoded = 0;
    for (std::string line; std::getline(flags, line);) {
        if (line.empty() || (line[0] != '0' && line[0] != '1')) continue;
        if (line[0] == '1') decoded_keys.push_back(decoded);
        ++decoded;
    }
    EXPECT_EQ(decoded, hd_frames);
    EXPECT_EQ(decoded_keys, keys);

    // The last picture, decoded back to RGB with BT.709 limited range, is close to the scene.
    const std::string raw = testing::shell("ffmpeg -v error -i " + testing::quote(file) +
                                           " -vf 'select=eq(n\\," + std::to_string(hd_frames - 1) +
                                           "),scale=in_color_matrix=bt709:in_range=tv' -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(raw.size(), scene.pixels.size());
    double total = 0;
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (i % 4 != 3) total += std::abs(int(std::uint8_t(raw[i])) - int(scene.pixels[i]));
    EXPECT_LT(total / (double(raw.size()) * 3 / 4), 6.0);
}

TEST(Hevc444Stream, ProcessProbeRunsOnceOnTheStandIn) {
    point_at_standin();
    EXPECT_EQ(load_nvenc_driver(), "");
    const NvencProbe& probe = nvenc_probe();
    // Whether x265 on this machine is fast enough is not for a test to decide: the line's
    // form and its agreement with the codec list are.
    EXPECT_TRUE(std::regex_match(probe.detail, std::regex("NVENC HEVC 4:4:4 : image clé [0-9]+\\.[0-9] ms, temps réel "
                                                          "p95 [0-9]+\\.[0-9] ms \\(test [0-9]+ ms\\) → flux principal "
                                                          "(possible|non)")))
        << probe.detail;
    EXPECT_EQ(nvenc_codecs(), probe.detail.ends_with("possible") ? std::vector<CodecId>{CodecId::hevc_444}
                                                                 : std::vector<CodecId>{});
    EXPECT_EQ(&nvenc_probe(), &probe);
    EXPECT_EQ(nvenc_probe_detail(), probe.detail);
    std::fprintf(stderr, "%s\n", probe.detail.c_str());
}

}  // namespace
}  // namespace zanur::video_encode
