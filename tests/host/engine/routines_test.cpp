// The engine's small routines: labels, byte-list merge, thread names, the stall watcher's text,
// the encoder probe and id lists.
#include <gtest/gtest.h>

#include <boost/asio/ip/address.hpp>

#include "common/thread_name.hpp"
#include "host/video/encoder_probe.hpp"
#include "host/core/text_routines.hpp"
#include "host/engine/trace.hpp"

namespace zanur::host::engine {
namespace {

using namespace std::chrono_literals;
namespace ip = boost::asio::ip;

TEST(TruncateLabel, CutsOnCharacterBoundaries) {
    const std::string a127(127, 'a');
    EXPECT_EQ(core::truncate_label(a127 + "é"), a127);             // "é" would end at byte 129
    EXPECT_EQ(core::truncate_label(std::string(126, 'a') + "é"), std::string(126, 'a') + "é");  // exactly 128
    EXPECT_EQ(core::truncate_label(std::string(200, 'b')), std::string(128, 'b'));
    EXPECT_EQ(core::truncate_label(std::string(126, 'a') + "😀"), std::string(126, 'a'));  // 4-byte character
    EXPECT_EQ(core::truncate_label(""), "");
}

TEST(MergeByteLists, FirstThenNewOnesWithRepeatsOfTheSecondKept) {
    EXPECT_EQ(core::merge_byte_lists({2, 0}, {0, 1, 3, 1}), (std::vector<std::uint8_t>{2, 0, 1, 3, 1}));
    EXPECT_EQ(core::merge_byte_lists({}, {0, 1}), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(core::merge_byte_lists({1}, {0, 1}), (std::vector<std::uint8_t>{1, 0}));
}

TEST(U64ToString, PlainDecimal) {
    EXPECT_EQ(core::u64_to_string(0), "0");
    EXPECT_EQ(core::u64_to_string(18446744073709551615ull), "18446744073709551615");
}

TEST(ThreadNames, CutToFifteenBytesOnCharacterBoundaries) {
    EXPECT_EQ(kernel_thread_name("zanur-text-focus"), "zanur-text-focu");
    EXPECT_EQ(kernel_thread_name("zanur-capture"), "zanur-capture");
    EXPECT_EQ(kernel_thread_name("zanur-overlay-12"), "zanur-overlay-1");
    EXPECT_EQ(kernel_thread_name("zanur-vidéo-1234"), "zanur-vidéo-12");  // 15 bytes with the é
    EXPECT_EQ(kernel_thread_name("zanur-videoss-é1"), "zanur-videoss-");  // the é would straddle byte 15
}

TEST(StallWatcher, LatenessText) {
    EXPECT_FALSE(engine::lateness_text(500ms));
    EXPECT_FALSE(engine::lateness_text(100ms));
    EXPECT_EQ(engine::lateness_text(2300ms), "moteur en retard de 2.3 s (fils occupés par un travail bloquant)");
    EXPECT_EQ(engine::lateness_text(501ms), "moteur en retard de 0.5 s (fils occupés par un travail bloquant)");
    EXPECT_EQ(engine::lateness_text(12960ms), "moteur en retard de 13.0 s (fils occupés par un travail bloquant)");
}

struct FixedCodecs final : video::EncoderFactory {
    std::vector<std::uint8_t> standard, hw;
    int details_asked = 0;
    std::vector<std::uint8_t> standard_codecs() override { return standard; }
    std::vector<std::uint8_t> hw444_codecs() override { return hw; }
    std::string hw444_probe_detail() override {
        ++details_asked;
        return "NVENC HEVC 4:4:4 non annoncé : pas ici";
    }
};

TEST(EncoderProbe, HardwareCodecsFirstOnlyWhenAsked) {
    FixedCodecs f;
    f.standard = {0, 1};
    f.hw = {1};
    EXPECT_EQ(video::probe_encoders(f, false), (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(video::probe_encoders(f, true), (std::vector<std::uint8_t>{1, 0}));
    EXPECT_EQ(video::codec_text(0), "h264-420");
    EXPECT_EQ(video::codec_text(3), "vp9-444");
    EXPECT_EQ(video::codec_text(4), "");
}

TEST(EncoderProbe, TheHardwareProbesLineGoesToTheHostLogWhenItRuns) {
    FixedCodecs f;
    testing::internal::CaptureStderr();
    (void)video::probe_encoders(f, false);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(f.details_asked, 0);  // the probe is not run for nothing
    testing::internal::CaptureStderr();
    (void)video::probe_encoders(f, true);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VEXO hôte : NVENC HEVC 4:4:4 non annoncé : pas ici\n"), std::string::npos) << log;
}

TEST(ParseIds, SkipsWhatIsNotAnUnsignedNumber) {
    EXPECT_EQ(core::parse_ids({"12", "", "+7", "-3", "x1", "18446744073709551616", "0"}),
              (std::vector<std::uint64_t>{12, 7, 0}));
    EXPECT_EQ(core::parse_ids({"18446744073709551615", "+", "-", "++1"}),
              (std::vector<std::uint64_t>{18446744073709551615ull}));
}

}  // namespace
}  // namespace zanur::host::engine
