// Sound through a real PulseAudio server with a null sink, checked from outside: parec records
// what the output plays, paplay plays what the capture must hear, and an FFT (numpy) finds the
// tone in both.
#include <gtest/gtest.h>

#include "fixtures/eventually.hpp"
#include "platform/pulse/sound.hpp"
#include "pulse_server_support.hpp"
#include "scratch_dir_support.hpp"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>

namespace zanur::audio {
namespace {

using namespace std::chrono_literals;

struct Peak {
    double hz = 0, rms = 0;
    bool lr_equal = false;
    long frames = 0;
};

Peak analyse(const std::filesystem::path& raw) {
    const std::string cmd = "/usr/bin/python3 " ZANUR_SOURCE_DIR "/tests/platform/audio_check.py peak '" + raw.string() + "' 2";
    Peak p;
    if (FILE* f = popen(cmd.c_str(), "r")) {
        int lr = 0;
        if (fscanf(f, "peak=%lf rms=%lf lr_equal=%d frames=%ld", &p.hz, &p.rms, &lr, &p.frames) != 4)
            ADD_FAILURE() << "no analysis";
        p.lr_equal = lr == 1;
        pclose(f);
    }
    return p;
}

// Whether a raw 16-bit stereo recording has a loud part followed by 100 ms of quiet.
bool ended_loud_part(const std::filesystem::path& raw) {
    std::ifstream in(raw, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    const std::size_t frames = bytes.size() / 4;
    std::size_t quiet = 0;
    for (std::size_t i = frames; i-- > 0;) {
        const auto left = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[4 * i]) |
                                                    static_cast<std::uint8_t>(bytes[4 * i + 1]) << 8);
        if (std::abs(left) > 1000) return quiet >= 4800;
        ++quiet;
    }
    return false;
}

std::vector<std::uint8_t> sine(double hz, std::size_t first, std::size_t n) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = first; i < first + n; ++i) {
        const auto s = static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000)));
        out.push_back(static_cast<std::uint8_t>(s));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return out;
}

TEST(PulseAudio, PushedToneIsHeardOnTheSinkMonitor) {
    ptest::PulseServer server;
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir dir;
    const auto recorded = dir / "recorded.raw";
    ptest::Background parec({"parec", "-d", std::string(ptest::PulseServer::SINK) + ".monitor", "--raw",
                             "--format=s16le", "--rate=48000", "--channels=2", "--latency-msec=20"},
                            recorded.string());
    auto out = pulse::start_audio_output();
    ASSERT_TRUE(out.ok()) << out.error().text();
    // A fresh null sink first finishes the long block it rendered while idle (a second or two)
    // before it takes the new stream: feed silence at the microphone's pace until it does.
    auto next = std::chrono::steady_clock::now();
    const auto warm_limit = next + 8s;
    // Flowing means the queue keeps draining between packets for 200 ms in a row.
    for (int flowing = 0; flowing < 10 && std::chrono::steady_clock::now() < warm_limit;) {
        (*out)->push_samples(std::vector<std::uint8_t>(1920, 0), 0);
        flowing = (*out)->queue().size() <= 2 * 960 ? flowing + 1 : 0;
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
    // One second of 1 kHz, pushed in 20 ms packets at the pace a microphone would send them.
    for (std::size_t packet = 0; packet < 50; ++packet) {
        EXPECT_TRUE((*out)->push_samples(sine(1000, packet * 960, 960), 0));
        next += 20ms;
        std::this_thread::sleep_until(next);
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while ((*out)->queue().size() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    // What the device still holds (40 ms at most) reaches the monitor: the recording goes on
    // past the tone's end.
    EXPECT_TRUE(zanur::test::eventually([&] { return ended_loud_part(recorded); }, 10s));
    parec.stop();
    EXPECT_FALSE((*out)->ended());
    const Peak p = analyse(recorded);
    EXPECT_NEAR(p.hz, 1000, 3);
    EXPECT_GT(p.rms, 6000);  // 12,000 peak: about 8,500 RMS
    EXPECT_TRUE(p.lr_equal);
    EXPECT_GT(p.frames, 36'000);
}

TEST(PulseAudio, CaptureHearsAPlayedToneAsFortyEightKilohertzStereo) {
    ptest::PulseServer server;
    ASSERT_TRUE(server.ok());
    ptest::ScratchDir dir;
    const auto wav = dir / "tone.wav";
    ASSERT_EQ(ptest::run_to_end({"/usr/bin/python3", ZANUR_SOURCE_DIR "/tests/platform/audio_check.py", "tone", "440",
                                 "0.6", wav.string()}),
              0);
    auto capture = pulse::start_sound_capture();
    ASSERT_TRUE(capture.ok()) << capture.error().text();
    EXPECT_EQ((*capture)->mode(), CaptureMode::Endpoint);
    const auto started = std::chrono::steady_clock::now();
    ptest::Background paplay({"paplay", "-d", ptest::PulseServer::SINK, wav.string()}, "/dev/null");

    std::vector<SoundPacket> packets;
    std::size_t frames = 0;
    while (frames < 48'000 * 3 / 2 && std::chrono::steady_clock::now() - started < 10s) {
        auto r = (*capture)->receive(50ms);
        ASSERT_FALSE(std::holds_alternative<Ended>(r));
        if (auto* p = std::get_if<SoundPacket>(&r)) {
            ASSERT_EQ(p->pcm.size() % 4, 0u);
            frames += p->pcm.size() / 4;
            packets.push_back(std::move(*p));
        }
    }
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_GE(frames, 48'000u * 3 / 2);
    for (std::size_t i = 1; i < packets.size(); ++i) ASSERT_LE(packets[i - 1].timestamp_us, packets[i].timestamp_us);
    // 48,000 frames a second: the stamps advance with the frames, and the frames with the clock.
    std::size_t between = 0;
    for (std::size_t i = 1; i < packets.size(); ++i) between += packets[i].pcm.size() / 4;
    const double stamped_s = static_cast<double>(packets.back().timestamp_us - packets.front().timestamp_us) / 1e6;
    EXPECT_NEAR(static_cast<double>(between) / 48'000, stamped_s, 0.15);
    EXPECT_LE(static_cast<double>(frames) / 48'000, wall_s + 0.25);

    const auto raw = dir / "captured.raw";
    {
        std::ofstream f(raw, std::ios::binary);
        for (const auto& p : packets) f.write(reinterpret_cast<const char*>(p.pcm.data()), static_cast<std::streamsize>(p.pcm.size()));
    }
    const Peak p = analyse(raw);
    EXPECT_NEAR(p.hz, 440, 3);
    EXPECT_GT(p.rms, 8000);
    EXPECT_TRUE(p.lr_equal);
}

TEST(PulseAudio, WithoutAServerStartNamesTheStepAndTheSystemError) {
    ptest::ScratchDir dir;
    ::setenv("PULSE_SERVER", ("unix:" + (dir / "none").string()).c_str(), 1);
    auto out = pulse::start_audio_output();
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().text(),
              "échec de la capture : sortie audio : périphérique de sortie par défaut : Connection refused (0x00000006)");
    auto capture = pulse::start_sound_capture();
    ASSERT_FALSE(capture.ok());
    EXPECT_EQ(capture.error().text(),
              "échec de la capture : son système : périphérique de sortie par défaut : Connection refused (0x00000006)");
}

TEST(PulseAudio, WhenTheServerGoesTheOutputGivesUpVisiblyAndTheCaptureEnds) {
    ptest::PulseServer server;
    ASSERT_TRUE(server.ok());
    OutputTiming quick;
    quick.backoff_base = 10ms;
    quick.backoff_cap = 40ms;
    auto out = pulse::start_audio_output(quick);
    ASSERT_TRUE(out.ok()) << out.error().text();
    auto capture = pulse::start_sound_capture();
    ASSERT_TRUE(capture.ok());
    server.kill_now();

    ASSERT_TRUE((*out)->wait_ended(30s));
    const auto reason = (*out)->ended();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->detail().rfind("sortie audio : abandon après 8 tentatives : périphérique de sortie par défaut : ", 0), 0u)
        << reason->detail();
    EXPECT_FALSE((*out)->push_samples(sine(1000, 0, 960), 0));

    const auto deadline = std::chrono::steady_clock::now() + 10s;
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < deadline)
        ended = std::holds_alternative<Ended>((*capture)->receive(50ms));
    EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace zanur::audio
