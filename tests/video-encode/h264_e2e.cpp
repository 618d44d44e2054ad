// Both H.264 paths (synchronous over libx264, asynchronous over libopenh264) encode the test
// scene; ffprobe and ffmpeg read what they wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <utility>

#include "video-encode/bitstream/bitstream.hpp"
#include "video-encode/decoder_support.hpp"
#include "video-encode/desktop/scene.hpp"
#include "video-encode/mf_h264/encoder.hpp"
#include "video-encode/new_encoder.hpp"

namespace zanur::video_encode {
namespace {

using namespace std::chrono_literals;

// The real component with hardware-class transforms kept out: the software path.
native::MfEncoderContext* create_software_only(std::int32_t w, std::int32_t h, std::int32_t fps, std::int32_t bitrate,
                                               int, media::Device*, std::int32_t layers) {
    return native::create_encoder(w, h, fps, bitrate, 0, nullptr, layers);
}

const mf_h264::NativeApi& software_api() {
    static mf_h264::NativeApi api = [] {
        mf_h264::NativeApi a = mf_h264::component_api();
        a.create_encoder = create_software_only;
        return a;
    }();
    return api;
}

struct Run {
    std::vector<EncodedUnit> units;
    std::vector<std::uint8_t> stream;
};

constexpr std::uint32_t width = 640, height = 360, frames = 90;

Run encode_scene(VideoEncoder& encoder) {
    Run run;
    desktop::DesktopScene scene = desktop::build_scene(width, height);
    const auto take = [&](EncodedUnit unit) {
        run.stream.insert(run.stream.end(), unit.data.begin(), unit.data.end());
        run.units.push_back(std::move(unit));
    };
    for (std::uint32_t i = 0; i < frames; ++i) {
        desktop::animate_scene(scene, i);
        if (i % 30 == 0) encoder.request_keyframe();
        auto unit = encoder.encode(scene.frame(), std::int64_t(i) * 33'333);
        EXPECT_TRUE(unit.ok()) << display_text(unit.error());
        if (unit.ok() && unit->has_value()) take(std::move(**unit));
        auto more = encoder.poll_output();
        EXPECT_TRUE(more.ok());
        if (more.ok())
            for (auto& u : *more) take(std::move(u));
    }
    for (auto deadline = std::chrono::steady_clock::now() + 5s;
         run.units.size() < frames && std::chrono::steady_clock::now() < deadline;) {
        auto more = encoder.poll_output();
        if (!more.ok()) break;
        for (auto& u : *more) take(std::move(u));
        std::this_thread::sleep_for(5ms);
    }
    return run;
}

std::vector<std::size_t> keyframe_indices(const std::string& probe_lines) {
    std::vector<std::size_t> keys;
    std::istringstream in(probe_lines);
    std::string line;
    for (std::size_t i = 0; std::getline(in, line);) {
        if (line.empty() || (line[0] != '0' && line[0] != '1')) continue;  // side data lines
        if (line[0] == '1') keys.push_back(i);
        ++i;
    }
    return keys;
}

// A frame the encoder cannot take within its time-out is dropped (a loaded machine drops a
// few), and a keyframe request then passes to the next frame taken: the keyframes are the
// first units at or after frames 0, 30 and 60.
void check_with_decoders(const Run& run, const std::string& profile) {
    ASSERT_GE(run.units.size(), frames - 5);
    std::vector<std::size_t> flagged, expected;
    std::size_t next_forced = 0;
    for (std::size_t i = 0; i < run.units.size(); ++i) {
        const EncodedUnit& u = run.units[i];
        const auto checked = bitstream::check_access_unit(CodecId::h264_420, u.data, u.keyframe);
        EXPECT_TRUE(checked.ok()) << i << ": " << (checked.ok() ? "" : checked.error().text);
        EXPECT_EQ(u.timestamp_us % 33'333, 0) << i;
        if (i > 0) {
            EXPECT_GT(u.timestamp_us, run.units[i - 1].timestamp_us);
        }
        EXPECT_EQ(u.width, width);
        if (u.keyframe) flagged.push_back(i);
        if (next_forced < 3 && u.timestamp_us >= std::int64_t(next_forced) * 30 * 33'333) {
            expected.push_back(i);
            ++next_forced;
        }
    }
    EXPECT_EQ(flagged, expected);

    const auto dir = testing::scratch_folder();
    const auto file = dir / "out.h264";
    testing::write_file(file, run.stream);
    EXPECT_EQ(testing::shell("ffmpeg -v error -i " + testing::quote(file) + " -f null -"), "");
    EXPECT_EQ(keyframe_indices(testing::shell("ffprobe -v error -show_entries frame=key_frame -of csv=p=0 " +
                                              testing::quote(file))),
              flagged);
    const std::string stream = testing::shell(
        "ffprobe -v error -select_streams v:0 -show_entries stream=profile,width,height,color_space,color_range,"
        "color_primaries,color_transfer -of default=nw=1 " + testing::quote(file));
    EXPECT_NE(stream.find("profile=" + profile + "\n"), std::string::npos) << stream;
    EXPECT_NE(stream.find("width=640\nheight=360"), std::string::npos) << stream;
    EXPECT_NE(stream.find("color_range=tv"), std::string::npos) << stream;
    EXPECT_NE(stream.find("color_space=bt709"), std::string::npos) << stream;
    EXPECT_NE(stream.find("color_primaries=bt709"), std::string::npos) << stream;

    // The last picture, decoded back to RGB with the stream's BT.709 limited range, is close
    // to the scene: the colour conversion and its range are right end to end.
    desktop::DesktopScene scene = desktop::build_scene(width, height);
    desktop::animate_scene(scene, std::uint64_t(run.units.back().timestamp_us / 33'333));
    const std::string raw = testing::shell("ffmpeg -v error -i " + testing::quote(file) +
                                           " -vf 'select=eq(n\\," + std::to_string(run.units.size() - 1) +
                                           "),scale=in_color_matrix=bt709:in_range=tv' -f rawvideo -pix_fmt rgba -");
    ASSERT_EQ(raw.size(), scene.pixels.size());
    double total = 0;
    for (std::size_t i = 0; i < raw.size(); ++i)
        if (i % 4 != 3) total += std::abs(int(std::uint8_t(raw[i])) - int(scene.pixels[i]));
    EXPECT_LT(total / (double(raw.size()) * 3 / 4), 6.0);
}

EncoderConfig config() {
    EncoderConfig c;
    c.width = width;
    c.height = height;
    c.fps = 30;
    c.bitrate = 4'000'000;
    return c;
}

TEST(H264Decoders, SoftwarePathStreamDecodes) {
    auto encoder = mf_h264::MfH264Encoder::create(config(), software_api());
    ASSERT_TRUE(encoder.ok()) << display_text(encoder.error());
    check_with_decoders(encode_scene(**encoder), "High");
}

TEST(H264Decoders, AsynchronousPathStreamDecodes) {
    ASSERT_EQ(mf_codecs(), std::vector<CodecId>{CodecId::h264_420});
    auto encoder = new_encoder(config());
    ASSERT_TRUE(encoder.ok()) << display_text(encoder.error());
    check_with_decoders(encode_scene(**encoder), "Constrained Baseline");
}

TEST(H264Decoders, MutatedUnitsAreRefused) {
    auto encoder = mf_h264::MfH264Encoder::create(config(), software_api());
    ASSERT_TRUE(encoder.ok());
    desktop::DesktopScene scene = desktop::build_scene(width, height);
    (*encoder)->request_keyframe();
    auto first = (*encoder)->encode(scene.frame(), 0);
    ASSERT_TRUE(first.ok() && first->has_value());
    const std::vector<std::uint8_t> key = (*first)->data;
    ASSERT_TRUE(bitstream::check_access_unit(CodecId::h264_420, key, true).ok());
    EXPECT_FALSE(bitstream::check_access_unit(CodecId::h264_420, key, false).ok());
    std::vector<std::uint8_t> short_code(key.begin() + 1, key.end());
    EXPECT_FALSE(bitstream::check_access_unit(CodecId::h264_420, short_code, true).ok());
    // Without its SPS (the first unit), the keyframe is refused.
    const auto units = bitstream::split_annexb(key);
    ASSERT_GE(units.size(), 3u);
    std::vector<std::uint8_t> no_sps(key.begin() + std::ptrdiff_t(units[1].start - 4), key.end());
    EXPECT_FALSE(bitstream::check_access_unit(CodecId::h264_420, no_sps, true).ok());
    animate_scene(scene, 1);
    auto second = (*encoder)->encode(scene.frame(), 33'333);
    ASSERT_TRUE(second.ok() && second->has_value());
    EXPECT_FALSE((*second)->keyframe);
    EXPECT_TRUE(bitstream::check_access_unit(CodecId::h264_420, (*second)->data, false).ok());
    EXPECT_FALSE(bitstream::check_access_unit(CodecId::h264_420, (*second)->data, true).ok());
}

// The component, still busy, leaves the first frame untaken: the encoder says so, and the
// keyframe asked for goes with the frame that is taken next.
int busy_once(native::MfEncoderContext* h, const std::uint8_t* pixels, int rgba, media::Texture* texture,
              std::uint64_t ts, int key, int timeout_ms, int* accepted, const std::uint8_t** data, std::size_t* size,
              int* unit_key, std::int64_t* unit_ts) {
    static bool refused = false;
    if (!std::exchange(refused, true)) {
        *accepted = 0;
        return 0;
    }
    return native::encode(h, pixels, rgba, texture, ts, key, timeout_ms, accepted, data, size, unit_key, unit_ts);
}

TEST(H264Decoders, AFrameLeftUntakenIsReportedAndTheKeyframeStaysOwed) {
    mf_h264::NativeApi api = software_api();
    api.encode = busy_once;
    auto encoder = mf_h264::MfH264Encoder::create(config(), api);
    ASSERT_TRUE(encoder.ok());
    EXPECT_FALSE((*encoder)->input_refused());
    desktop::DesktopScene scene = desktop::build_scene(width, height);
    (*encoder)->request_keyframe();
    auto first = (*encoder)->encode(scene.frame(), 0);
    ASSERT_TRUE(first.ok());
    EXPECT_FALSE(first->has_value());
    EXPECT_TRUE((*encoder)->input_refused());
    EXPECT_EQ((*encoder)->pending(), 0u);
    auto again = (*encoder)->encode(scene.frame(), 10'000);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE((*encoder)->input_refused());
    std::vector<EncodedUnit> units;
    if (again->has_value()) units.push_back(std::move(**again));
    for (int i = 0; i < 200 && units.empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        auto polled = (*encoder)->poll_output();
        ASSERT_TRUE(polled.ok());
        for (auto& u : *polled) units.push_back(std::move(u));
    }
    ASSERT_FALSE(units.empty());
    EXPECT_TRUE(units[0].keyframe);
}

TEST(H264Decoders, OtherCodecsAreRefusedOnThisHost) {
    EncoderConfig c = config();
    c.codec = CodecId::hevc_444;
    EXPECT_EQ(display_text(new_encoder(c).error()), "non pris en charge : HEVC 4:4:4 : pas de pilote NVENC");
    c.codec = CodecId::vp9_444;
    c.chroma_444 = true;
    EXPECT_EQ(display_text(new_encoder(c).error()), "non pris en charge : VP9 : hôte Linux seulement");
    c.codec = CodecId::h264_420;
    c.width = 641;
    EXPECT_EQ(display_text(new_encoder(c).error()), "réglages invalides : dimensions impaires");
}

}  // namespace
}  // namespace zanur::video_encode
