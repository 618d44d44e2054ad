// The decoding wrapper against libopus's own encoder: a tone comes back at its frequency, gaps
// are filled with the right number of frames, and packets of the wrong size or duration are
// refused before anything is appended.
#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "opus-codec/decoder.hpp"

namespace zanur::opus {
namespace {

// Packets of a 48 kHz mono tone, encoded by libopus with in-band correction data.
class ToneEncoder {
public:
    explicit ToneEncoder(int frame_samples = 960, double hz = 440) : frame_(frame_samples), hz_(hz) {
        int code = 0;
        enc_.reset(opus_encoder_create(SAMPLE_RATE, 1, OPUS_APPLICATION_VOIP, &code));
        EXPECT_EQ(code, OPUS_OK);
        opus_encoder_ctl(enc_.get(), OPUS_SET_INBAND_FEC(1));
        opus_encoder_ctl(enc_.get(), OPUS_SET_PACKET_LOSS_PERC(20));
    }
    std::vector<std::uint8_t> next() {
        std::vector<opus_int16> pcm(static_cast<std::size_t>(frame_));
        for (auto& s : pcm) s = static_cast<opus_int16>(10000 * std::sin(2 * std::numbers::pi * hz_ * double(at_++) / SAMPLE_RATE));
        std::vector<std::uint8_t> out(4000);
        const int n = opus_encode(enc_.get(), pcm.data(), frame_, out.data(), static_cast<opus_int32>(out.size()));
        EXPECT_GT(n, 0);
        out.resize(static_cast<std::size_t>(std::max(n, 0)));
        return out;
    }

private:
    struct Free {
        void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
    };
    std::unique_ptr<OpusEncoder, Free> enc_;
    int frame_;
    double hz_;
    long at_ = 0;
};

// The strongest frequency among whole hertz from 100 to 2,000 (Goertzel power per candidate).
double peak_hz(std::span<const std::int16_t> s) {
    double best = 0, best_power = -1;
    for (int hz = 100; hz <= 2000; hz += 5) {
        const double w = 2 * std::numbers::pi * hz / SAMPLE_RATE, c = 2 * std::cos(w);
        double s1 = 0, s2 = 0;
        for (auto v : s) {
            const double s0 = v + c * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
        if (power > best_power) best_power = power, best = hz;
    }
    return best;
}

TEST(OpusDecoder, ToneComesBackAtItsFrequency) {
    auto dec = decoder_new();
    ASSERT_TRUE(dec) << dec.error().text();
    ToneEncoder enc;
    std::vector<std::int16_t> out;
    for (int i = 0; i < 50; ++i) {
        auto n = decode(*dec, enc.next(), 0, out);
        ASSERT_TRUE(n) << n.error().text();
        EXPECT_EQ(*n, FRAME_SAMPLES);
    }
    ASSERT_EQ(out.size(), 50 * FRAME_SAMPLES);
    // The codec's start-up is left out.
    EXPECT_EQ(peak_hz(std::span(out).subspan(10 * FRAME_SAMPLES)), 440);
}

// Frames appended for a packet after `lost` missing ones: concealment (at most 49), one frame
// rebuilt from the correction data, the packet.
TEST(OpusDecoder, GapsAreFilledWithBoundedConcealment) {
    struct Case {
        std::uint32_t lost;
        std::size_t frames;
    };
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{5, 6}, Case{49, 50}, Case{50, 51}, Case{98, 51},
                         Case{4'000'000'000u, 51}}) {
        auto dec = decoder_new();
        ASSERT_TRUE(dec);
        ToneEncoder enc;
        std::vector<std::int16_t> out;
        ASSERT_TRUE(decode(*dec, enc.next(), 0, out));
        out.clear();
        auto n = decode(*dec, enc.next(), c.lost, out);
        ASSERT_TRUE(n) << c.lost;
        EXPECT_EQ(*n, c.frames * FRAME_SAMPLES) << c.lost;
        EXPECT_EQ(out.size(), c.frames * FRAME_SAMPLES) << c.lost;
    }
}

TEST(OpusDecoder, RefusesPacketsOfTheWrongSizeOrDuration) {
    auto dec = decoder_new();
    ASSERT_TRUE(dec);
    ToneEncoder ten_ms(480);
    ToneEncoder forty_ms(1920);
    const std::vector<std::vector<std::uint8_t>> refused = {
        {},                                      // empty
        std::vector<std::uint8_t>(4001, 0x08),   // longer than 4,000 bytes
        ten_ms.next(),                           // 10 ms
        forty_ms.next(),                         // 40 ms
    };
    for (const auto& packet : refused) {
        std::vector<std::int16_t> out(7, 1);
        auto n = decode(*dec, packet, 3, out);
        ASSERT_FALSE(n) << packet.size();
        EXPECT_EQ(n.error(), OpusError::invalid_argument());
        EXPECT_EQ(out.size(), 7u);  // nothing appended, nothing removed
    }
}

TEST(OpusDecoder, LibraryFailureKeepsEarlierStepsAndNamesTheCode) {
    auto dec = decoder_new();
    ASSERT_TRUE(dec);
    ToneEncoder enc;
    std::vector<std::int16_t> out;
    ASSERT_TRUE(decode(*dec, enc.next(), 0, out));
    out.clear();
    // SILK 20 ms, code 3, one frame with padding whose length byte is missing: the duration reads
    // as 20 ms, the body cannot be parsed.
    const std::vector<std::uint8_t> broken = {0x0B, 0x41};
    auto n = decode(*dec, broken, 3, out);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().kind(), OpusErrorKind::Library);
    EXPECT_LT(n.error().code(), 0);
    EXPECT_EQ(n.error().text(), "libopus : erreur " + std::to_string(n.error().code()));
    // The two concealed frames before the failing correction step stay.
    EXPECT_EQ(out.size(), 2 * FRAME_SAMPLES);
}

TEST(OpusDecoder, ErrorTexts) {
    EXPECT_EQ(OpusError::unavailable().text(), "libopus absent de ce binaire");
    EXPECT_EQ(OpusError::invalid_argument().text(), "argument Opus invalide");
    EXPECT_EQ(OpusError::library(-4).text(), "libopus : erreur -4");
}

}  // namespace
}  // namespace zanur::opus
