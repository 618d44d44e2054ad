// The video hub over the host's real H.264 encoder: what comes out is decoded by ffmpeg.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fixtures/child_process.hpp"
#include "host/video/hub.hpp"
#include "host/video/system_encoders.hpp"
#include "host/video/video_fakes.hpp"
#include "video-encode/desktop/scene.hpp"
#include "video-encode/mf_h264/encoder.hpp"
#include "video-encode/native/entry_points.hpp"

namespace zanur::host::video {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr std::uint32_t W = 640, H = 360;

// The host's encoders with the hardware-class transforms kept out: libx264.
video_encode::native::MfEncoderContext* software_only(std::int32_t w, std::int32_t h, std::int32_t fps, std::int32_t bitrate, int,
                                        video_encode::media::Device*, std::int32_t layers) {
    return video_encode::native::create_encoder(w, h, fps, bitrate, 0, nullptr, layers);
}

class X264Encoders final : public video::EncoderFactory {
public:
    std::vector<std::uint8_t> standard_codecs() override { return {0}; }
    std::vector<std::uint8_t> hw444_codecs() override { return {}; }
    Result<std::unique_ptr<video_encode::VideoEncoder>, video_encode::EncodeError> new_encoder(
        const video_encode::EncoderConfig& config) override {
        static const video_encode::mf_h264::NativeApi api = [] {
            auto a = video_encode::mf_h264::component_api();
            a.create_encoder = software_only;
            return a;
        }();
        return video_encode::mf_h264::MfH264Encoder::create(config, api);
    }
};

// Both the software encoder and whatever the host's probe picks.
class X264Pipeline : public ::testing::TestWithParam<bool> {
protected:
    std::shared_ptr<video::EncoderFactory> factory() const {
        return GetParam() ? system_encoders() : std::shared_ptr<video::EncoderFactory>(std::make_shared<X264Encoders>());
    }
};

fs::path scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::path(ZANUR_BINARY_DIR) / "host-video-scratch" / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

std::string sh(const std::string& line) {
    return xtest::run_program({"/bin/sh", "-c", line + " 2>&1"}, std::chrono::seconds(60));
}

void write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// PSNR of the RGB channels of an RGBA picture against packed RGB.
double psnr(const std::vector<std::uint8_t>& rgba, const std::vector<std::uint8_t>& rgb) {
    double sum = 0;
    const std::size_t n = rgb.size() / 3;
    for (std::size_t i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c) {
            const double d = double(rgba[i * 4 + c]) - rgb[i * 3 + c];
            sum += d * d;
        }
    const double mse = sum / double(n * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

struct Collected {
    std::vector<EncodedFramePtr> units;
    void take(VideoSubscriber& s) {
        for (auto& item : s.take_all()) {
            ASSERT_TRUE(std::holds_alternative<VideoUnit>(item)) << std::get<VideoFailure>(item).text;
            units.push_back(std::get<VideoUnit>(item).frame);
        }
    }
    std::vector<std::uint8_t> stream(bool skip_droppable = false) const {
        std::vector<std::uint8_t> out;
        for (const auto& u : units)
            if (!(skip_droppable && u->droppable)) out.insert(out.end(), u->data.begin(), u->data.end());
        return out;
    }
};

PeerVideoParams h264_peer() { return PeerVideoParams{{"h264-420"}, 2'000'000, 0, 30, false}; }

// Feeds `frames` animated frames at about 30 per second, a keyframe request after `key_at`; stops
// early once `enough` holds, when given.
video_encode::desktop::DesktopScene feed(VideoHub& hub, std::uint32_t frames, std::uint32_t key_at,
                                         const std::function<void()>& each,
                                         const std::function<bool()>& enough = {}) {
    auto scene = video_encode::desktop::build_scene(W, H);
    for (std::uint32_t i = 0; i < frames && !(enough && enough()); ++i) {
        video_encode::desktop::animate_scene(scene, i);
        hub.submit_frame(testing::rgba_frame(scene.pixels, W, H, 0, i + 1), i * 33'333);
        if (i == key_at) hub.request_keyframe();
        std::this_thread::sleep_for(33ms);
        each();
    }
    return scene;
}

TEST_P(X264Pipeline, AccessUnitsDecodeToTheCapturedPicture) {
    auto hub = start_pipeline(factory(), std::vector<std::uint8_t>{0}, std::make_shared<CodecPolicy>(), Clock::now());
    auto handle = hub->join(1, h264_peer());
    ASSERT_TRUE(handle);
    Collected got;
    const auto scene = feed(*hub, 40, 20, [&] { got.take(*handle->subscriber()); });
    std::this_thread::sleep_for(100ms);
    got.take(*handle->subscriber());
    const std::size_t before_settle = got.units.size();
    // The still picture is refined for a while; then the stream ends.
    std::this_thread::sleep_for(2500ms);
    got.take(*handle->subscriber());
    ASSERT_GE(got.units.size(), 10u);
    EXPECT_TRUE(got.units.front()->keyframe);
    std::size_t keys = 0;
    for (const auto& u : got.units) {
        EXPECT_EQ(u->width, W);
        EXPECT_EQ(u->height, H);
        EXPECT_EQ(u->codec, 0);
        EXPECT_FALSE(u->droppable);  // one peer, one layer
        keys += u->keyframe;
    }
    EXPECT_EQ(keys, 2u);  // the first and the requested one

    const auto dir = scratch();
    write(dir / "video.h264", got.stream());
    const auto probe = sh("ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames,width,height -of csv=p=0 '" +
                          (dir / "video.h264").string() + "'");
    EXPECT_EQ(probe, "640,360," + std::to_string(got.units.size()) + "\n");
    sh("ffmpeg -v error -y -i '" + (dir / "video.h264").string() + "' -f rawvideo -pix_fmt rgb24 '" + (dir / "frames.rgb").string() + "'");
    const auto frames = read(dir / "frames.rgb");
    const std::size_t size = std::size_t(W) * H * 3;
    ASSERT_EQ(frames.size(), size * got.units.size());
    const std::vector<std::uint8_t> last(frames.end() - std::ptrdiff_t(size), frames.end());
    const std::vector<std::uint8_t> unrefined(frames.begin() + std::ptrdiff_t(size * (before_settle - 1)),
                                              frames.begin() + std::ptrdiff_t(size * before_settle));
    // Far below this, colours, rows or sizes were handed over wrong.
    EXPECT_GT(psnr(scene.pixels, last), 28.0);
    // The settled picture was encoded again and got no worse.
    EXPECT_GT(got.units.size(), before_settle);
    EXPECT_GE(psnr(scene.pixels, last), psnr(scene.pixels, unrefined) - 0.01);
}

// The hardware-class encoder of the media layer makes two temporal layers (libx264 is asked
// for one only).
TEST(SystemEncoders, TwoPeersGetTwoTemporalLayersWhoseBaseDecodesAlone) {
    auto encoders = system_encoders();
    if (encoders->standard_codecs().empty()) GTEST_SKIP() << "no hardware-class H.264 encoder";
    auto hub = start_pipeline(encoders, std::vector<std::uint8_t>{0}, std::make_shared<CodecPolicy>(), Clock::now());
    auto a = hub->join(1, h264_peer());
    auto b = hub->join(2, h264_peer());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(hub->current_settings()->temporal_layers, 2);
    Collected got, other;
    // The hub encodes the newest frame whenever the encoder is free: a slow machine encodes fewer
    // of them, so frames keep coming until each peer has a dozen units (20 s at most).
    feed(*hub, 600, 1000, [&] {
        got.take(*a->subscriber());
        other.take(*b->subscriber());
    }, [&] { return got.units.size() >= 12 && other.units.size() >= 12; });
    std::this_thread::sleep_for(300ms);
    got.take(*a->subscriber());
    other.take(*b->subscriber());
    ASSERT_GE(got.units.size(), 10u);
    EXPECT_EQ(got.units.size(), other.units.size());  // one record shared by both peers
    EXPECT_EQ(got.units[3].get(), other.units[3].get());
    std::size_t droppable = 0;
    for (const auto& u : got.units) droppable += u->droppable;
    EXPECT_GT(droppable, 0u);
    EXPECT_LT(droppable, got.units.size());

    const auto dir = scratch();
    write(dir / "base.h264", got.stream(true));
    const auto out = sh("ffmpeg -v error -y -i '" + (dir / "base.h264").string() + "' -f null - && echo decoded");
    EXPECT_EQ(out, "decoded\n");
    const auto count = sh("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 '" +
                          (dir / "base.h264").string() + "'");
    EXPECT_EQ(count, std::to_string(got.units.size() - droppable) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Encoders, X264Pipeline, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "SystemChoice" : "Software"; });

}  // namespace
}  // namespace zanur::host::video
