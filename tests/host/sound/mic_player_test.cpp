// The microphone player over an output that records what it is given: ordering by sequence,
// the silence for lost PCM packets, Opus concealment, and packets that are not played.
#include <gtest/gtest.h>

#include <opus.h>

#include <memory>
#include <vector>

#include "host/sound/mic_player.hpp"
#include "vexo/messages/binary_messages.hpp"

namespace zanur::host::sound {
namespace {

struct Push {
    std::uint64_t silent;
    std::size_t samples;
    bool operator==(const Push&) const = default;
};

struct Recorded {
    std::vector<Push> pushes;
};

class RecordingOutput final : public MicOutput {
public:
    explicit RecordingOutput(std::shared_ptr<Recorded> r) : r_(std::move(r)) {}
    void push_samples(std::span<const std::uint8_t> pcm, std::uint64_t silent) override {
        r_->pushes.push_back({silent, pcm.size() / 2});
    }

private:
    std::shared_ptr<Recorded> r_;
};

struct Player {
    std::shared_ptr<Recorded> rec = std::make_shared<Recorded>();
    std::vector<std::string> lines;
    MicPlayer p;
    Player() {
        MicOutputOpener open = [this]() -> Result<std::unique_ptr<MicOutput>, platform::PlatformError> {
            return std::unique_ptr<MicOutput>(std::make_unique<RecordingOutput>(rec));
        };
        auto opened = open_controller_mic_output(open);
        EXPECT_TRUE(opened);
        p = std::move(opened).value();
        p.log = [this](std::string_view t) { lines.emplace_back(t); };
    }
    void play(std::uint32_t sequence, std::uint8_t format, std::vector<std::uint8_t> data) {
        std::vector<std::uint8_t> body;
        for (int i = 3; i >= 0; --i) body.push_back(static_cast<std::uint8_t>(sequence >> (8 * i)));
        body.insert(body.end(), 8, 0);
        body.push_back(format);
        body.insert(body.end(), data.begin(), data.end());
        EXPECT_TRUE(play_controller_mic(p, body));
    }
};

std::vector<std::uint8_t> pcm_bytes(std::size_t samples) { return std::vector<std::uint8_t>(2 * samples, 0x11); }

// 20 ms (or `samples`) of a quiet tone, encoded by libopus.
std::vector<std::uint8_t> opus_packet(int samples = 960) {
    int code = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &code);
    std::vector<opus_int16> pcm(static_cast<std::size_t>(samples), 0);
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>((i % 100) * 50);
    std::vector<std::uint8_t> out(4000);
    const int n = opus_encode(enc, pcm.data(), samples, out.data(), 4000);
    opus_encoder_destroy(enc);
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

TEST(MicPlayer, LateAndRepeatedPacketsAreDropped) {
    struct Case {
        std::vector<std::uint32_t> sequences;
        std::vector<Push> played;  // 480-sample PCM packets
    };
    const std::vector<Case> cases = {
        {{5, 6, 6, 4}, {{0, 480}, {0, 480}}},
        {{4'294'967'295u, 0}, {{0, 480}, {0, 480}}},            // wrap-around, nothing lost
        {{1, 4}, {{0, 480}, {960, 480}}},                         // two lost × 480
        {{10, 10 + 0x80000000u}, {{0, 480}}},                     // half the range ahead reads as behind
        {{1, 1000}, {{0, 480}, {48'000, 480}}},                   // at most one second of silence
        {{1, 2'000'000'000u}, {{0, 480}, {48'000, 480}}},         // a long gap still ahead, capped too
    };
    for (const auto& c : cases) {
        Player pl;
        for (auto seq : c.sequences) pl.play(seq, 1, pcm_bytes(480));
        EXPECT_EQ(pl.rec->pushes, c.played) << c.sequences.front() << " then " << c.sequences.back();
    }
}

TEST(MicPlayer, OpusGapsAreConcealedAndPcmSilenceFollowsTheLastPacketSize) {
    Player pl;
    const auto packet = opus_packet();
    pl.play(1, 2, packet);
    pl.play(100, 2, packet);  // 98 lost: 49 concealed, one rebuilt, the packet
    pl.play(101, 1, pcm_bytes(100));
    pl.play(103, 1, pcm_bytes(100));  // one lost after a PCM packet of 100 samples
    pl.play(105, 2, packet);          // one lost: rebuilt frame and the packet
    pl.play(107, 1, pcm_bytes(100));  // one lost after an Opus packet: 960 samples of silence
    const std::vector<Push> expected = {{0, 960}, {0, 51 * 960}, {0, 100}, {100, 100}, {0, 2 * 960}, {960, 100}};
    EXPECT_EQ(pl.rec->pushes, expected);
    EXPECT_TRUE(pl.lines.empty());
}

TEST(MicPlayer, OpusPacketsOfAnotherDurationAreNotPlayed) {
    Player pl;
    pl.play(1, 2, opus_packet(480));  // 10 ms
    pl.play(2, 2, {0x0B, 0x41});      // 20 ms by its header, body broken
    pl.play(3, 2, opus_packet());
    const std::vector<Push> expected = {{0, 960}};
    EXPECT_EQ(pl.rec->pushes, expected);
}

TEST(MicPlayer, UndecodableBodyIsAnErrorAndChangesNothing) {
    Player pl;
    pl.play(7, 1, pcm_bytes(10));
    for (const auto& body : std::vector<std::vector<std::uint8_t>>{
             {0, 0, 0, 8},                                                      // short header
             {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x11},                     // odd PCM length
             {0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x11, 0x11},               // unknown format
         }) {
        auto r = play_controller_mic(pl.p, body);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), vexo::VexoError::protocol("mic invalide"));
    }
    pl.play(8, 1, pcm_bytes(10));
    const std::vector<Push> expected = {{0, 10}, {0, 10}};  // 8 follows 7: nothing was lost
    EXPECT_EQ(pl.rec->pushes, expected);
}

TEST(MicPlayer, OutputThatCannotOpenIsReported) {
    MicOutputOpener open = []() -> Result<std::unique_ptr<MicOutput>, platform::PlatformError> {
        return err(platform::PlatformError::unsupported());
    };
    auto opened = open_controller_mic_output(open);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), platform::PlatformError::unsupported().text());
    EXPECT_FALSE(open_controller_mic_output(MicOutputOpener{}));
}

}  // namespace
}  // namespace zanur::host::sound
