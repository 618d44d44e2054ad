// Audio output and system-sound capture over the simulated machine: the sample queue's
// jitter and latency bounds, the render pass, the output thread's back-off and its reported
// end, and the capture thread's modes, packets and bounded queue.
#include <gtest/gtest.h>

#include "platform/audio/output.hpp"
#include "platform/backend.hpp"
#include "platform/audio/sample_queue.hpp"
#include "platform/sim/backend.hpp"
#include "platform/sim/sound.hpp"
#include "platform/audio/sound_capture.hpp"

#include <numeric>

namespace zanur::audio {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> pcm_of(const std::vector<std::int16_t>& samples) {
    std::vector<std::uint8_t> out;
    for (std::int16_t s : samples) {
        out.push_back(static_cast<std::uint8_t>(s));
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return out;
}

std::vector<std::int16_t> ramp(std::size_t n, std::int16_t from = 1) {
    std::vector<std::int16_t> v(n);
    std::iota(v.begin(), v.end(), from);
    return v;
}

TEST(SampleQueue, PushesKeepLatencyBounded) {
    struct Case {
        std::size_t before;       // samples already queued
        std::size_t bytes;        // pcm bytes pushed
        std::uint64_t missing;
        std::size_t after;
    };
    for (const Case c : {Case{0, 2000, 0, 1000}, Case{0, 5, 0, 2}, Case{0, 1, 0, 0}, Case{9000, 1200, 0, 9600},
                         Case{9000, 1202, 0, 2880}, Case{0, 0, 100'000, 2880}, Case{0, 0, 9'000, 9'000},
                         Case{100, 20, 48'000, 2880}}) {
        SampleQueue q;
        q.push(pcm_of(std::vector<std::int16_t>(c.before, 7)), 0);
        auto bytes = pcm_of(ramp(c.bytes / 2 + 1));
        bytes.resize(c.bytes);
        q.push(bytes, c.missing);
        EXPECT_EQ(q.size(), c.after) << c.before << "+" << c.bytes << "+" << c.missing;
    }
}

TEST(SampleQueue, ACutKeepsTheNewestSamples) {
    SampleQueue q;
    const auto samples = ramp(9'601);
    q.push(pcm_of(samples), 0);
    ASSERT_EQ(q.size(), 2'880u);
    std::vector<std::int16_t> out(2 * 2'880);
    q.fill(out, 2'880);
    EXPECT_EQ(out[0], samples[9'601 - 2'880]);
    EXPECT_EQ(out[1], samples[9'601 - 2'880]);
    EXPECT_EQ(out.back(), samples.back());
}

TEST(SampleQueue, PlaybackWaitsForSixtyMillisecondsAndAgainAfterAnUnderrun) {
    SampleQueue q;
    std::vector<std::int16_t> out(2 * 1'920, 99);
    q.push(pcm_of(ramp(1'000)), 0);
    q.fill(out, 1'920);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::int16_t s) { return s == 0; }));
    EXPECT_EQ(q.size(), 1'000u);  // nothing taken
    q.push(pcm_of(ramp(1'880, 1'001)), 0);
    q.fill(out, 1'920);
    EXPECT_TRUE(q.primed());
    for (std::size_t i = 0; i < 1'920; ++i) {
        ASSERT_EQ(out[2 * i], static_cast<std::int16_t>(i + 1));
        ASSERT_EQ(out[2 * i + 1], static_cast<std::int16_t>(i + 1));
    }
    // 960 left: they play, then silence, and the queue waits for 60 ms again.
    q.fill(out, 1'920);
    EXPECT_EQ(out[2 * 959], static_cast<std::int16_t>(2'880));
    EXPECT_EQ(out[2 * 960], 0);
    EXPECT_FALSE(q.primed());
    q.push(pcm_of(ramp(2'000)), 0);
    q.fill(out, 10);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(q.size(), 2'000u);
}

// A device that reports a fixed padding.
class FixedDevice final : public OutputDevice {
public:
    FixedDevice(std::uint32_t buffer, std::uint32_t padding) : buffer_(buffer), padding_(padding) {}
    std::uint32_t buffer_frames() const override { return buffer_; }
    std::optional<std::uint32_t> padding() override { return padding_; }
    std::int16_t* get_buffer(std::uint32_t frames) override {
        asked = frames;
        data.assign(2 * static_cast<std::size_t>(frames), -1);
        return data.data();
    }
    bool release_buffer(std::uint32_t frames) override {
        released = frames;
        return true;
    }
    void stop() override {}
    std::uint32_t buffer_, padding_;
    std::uint32_t asked = 0, released = 0;
    std::vector<std::int16_t> data;
};

TEST(AudioOutput, RenderPassTopsTheDeviceUpToFortyMilliseconds) {
    struct Case {
        std::uint32_t buffer, padding, written;
    };
    for (const Case c : {Case{4'800, 0, 1'920}, Case{4'800, 1'000, 920}, Case{4'800, 1'920, 0}, Case{4'800, 3'000, 0},
                         Case{1'000, 200, 800}}) {
        FixedDevice d(c.buffer, c.padding);
        SampleQueue q;
        ASSERT_TRUE(render_pass(d, q));
        EXPECT_EQ(d.asked, c.written);
        EXPECT_EQ(d.released, c.written);
        EXPECT_TRUE(std::all_of(d.data.begin(), d.data.end(), [](std::int16_t s) { return s == 0; }));
    }
}

struct SimOutput {
    std::shared_ptr<sim::SimSound> sound = std::make_shared<sim::SimSound>();
    OutputTiming timing() {
        OutputTiming t;
        auto s = sound;
        // Time passes only when the output sleeps, so the back-off can be read exactly.
        t.sleep = [s](std::chrono::milliseconds d) {
            std::lock_guard g(s->lock);
            s->clock_ms += d.count();
        };
        return t;
    }
};

TEST(AudioOutput, BacksOffOnAFailingDeviceThenSaysItGaveUp) {
    SimOutput sim;
    sim.sound->device_lives = {3};  // plays three passes, then the device is gone for good
    // The first open works, every later one fails.
    const std::optional<AudioFailure> missing = AudioFailure{"périphérique de sortie par défaut", "introuvable (0x80070490)"};
    sim.sound->open_script.assign(21, missing);
    sim.sound->open_script.front().reset();
    auto out = AudioOutput::start(sim::output_system_factory(sim.sound), sim.timing());
    ASSERT_TRUE(out.ok()) << out.error().text();
    ASSERT_TRUE((*out)->wait_ended(10s));
    const auto reason = (*out)->ended();
    ASSERT_TRUE(reason);
    EXPECT_EQ(reason->text(),
              "échec de la capture : sortie audio : abandon après 8 tentatives : périphérique de sortie par défaut : "
              "introuvable (0x80070490)");
    std::lock_guard g(sim.sound->lock);
    // Three played passes (30 ms), then waits of 100, 200, 400, 800, 1,600 ms and three of 2 s.
    std::vector<std::int64_t> waits;
    for (std::size_t i = 1; i < sim.sound->open_times.size(); ++i)
        waits.push_back(sim.sound->open_times[i] - sim.sound->open_times[i - 1]);
    EXPECT_EQ(waits, (std::vector<std::int64_t>{30 + 100, 200, 400, 800, 1'600, 2'000, 2'000, 2'000}));
    EXPECT_EQ(sim.sound->stops, 1u);
    // Samples pushed now would never be heard: the push says so.
    EXPECT_FALSE((*out)->push_samples(pcm_of(ramp(10)), 0));
}

TEST(AudioOutput, TwoSecondsOfHealthyPlaybackForgiveEarlierFailures) {
    SimOutput sim;
    // Device lives in passes: 1, then 1 after each reopen, then one that plays 2 s, then 1.
    sim.sound->device_lives = {1, 1, 1, 200, 1, 1};
    sim.sound->open_script = {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    for (int i = 0; i < 20; ++i) sim.sound->open_script.push_back(AudioFailure{"activation", "x"});
    auto out = AudioOutput::start(sim::output_system_factory(sim.sound), sim.timing());
    ASSERT_TRUE(out.ok());
    ASSERT_TRUE((*out)->wait_ended(10s));
    std::lock_guard g(sim.sound->lock);
    std::vector<std::int64_t> waits;
    for (std::size_t i = 1; i < sim.sound->open_times.size(); ++i)
        waits.push_back(sim.sound->open_times[i] - sim.sound->open_times[i - 1]);
    ASSERT_GE(waits.size(), 5u);
    // Reopens that work still count: 100, 200, 400; after 2 s of playback the count starts over.
    EXPECT_EQ(waits[0], 10 + 100);
    EXPECT_EQ(waits[1], 10 + 200);
    EXPECT_EQ(waits[2], 10 + 400);
    EXPECT_EQ(waits[3], 2'000 + 100);
    EXPECT_EQ(waits[4], 10 + 200);
}

TEST(AudioOutput, StartReportsTheFailedStep) {
    {
        auto sound = std::make_shared<sim::SimSound>();
        sound->enumerator_failure = AudioFailure{"énumérateur", "Classe non enregistrée (0x80040154)"};
        auto out = AudioOutput::start(sim::output_system_factory(sound));
        ASSERT_FALSE(out.ok());
        EXPECT_EQ(out.error().text(), "échec de la capture : sortie audio : énumérateur : Classe non enregistrée (0x80040154)");
    }
    auto sound = std::make_shared<sim::SimSound>();
    sound->open_script = {AudioFailure{"périphérique de sortie par défaut", "0x80070490"}};
    auto out = AudioOutput::start(sim::output_system_factory(sound));
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(out.error().kind(), platform::PlatformErrorKind::CaptureFailed);
    EXPECT_EQ(out.error().detail(), "sortie audio : périphérique de sortie par défaut : 0x80070490");
}

TEST(AudioOutput, PlaysPushedSamplesOnBothChannelsAndFollowsTheDefaultDevice) {
    auto backend = sim::open_sim_backend(std::make_shared<sim::SimDesktop>());
    auto sound = static_cast<sim::SimBackend&>(*backend).machine()->sound;
    auto out = backend->start_audio_output();
    ASSERT_TRUE(out.ok());
    const auto samples = ramp(4'000);
    EXPECT_TRUE((*out)->push_samples(pcm_of(samples), 0));
    std::unique_lock g(sound->lock);
    ASSERT_TRUE(sound->changed.wait_for(g, 5s, [&] {
        return std::find(sound->played.begin(), sound->played.end(), samples.back()) != sound->played.end();
    }));
    const auto first = std::find(sound->played.begin(), sound->played.end(), std::int16_t{1});
    ASSERT_NE(first, sound->played.end());
    ASSERT_GE(sound->played.end() - first, 8'000);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(first[static_cast<std::ptrdiff_t>(2 * i)], samples[i]);
        ASSERT_EQ(first[static_cast<std::ptrdiff_t>(2 * i + 1)], samples[i]);
    }
    // A new default device: the output moves to it and lets the old one go.
    const auto opens = sound->open_attempts;
    sound->default_changed = true;
    ASSERT_TRUE(sound->changed.wait_for(g, 5s, [&] { return sound->stops == 1; }));
    EXPECT_EQ(sound->open_attempts, opens + 1);
    g.unlock();
    EXPECT_FALSE((*out)->ended());
}

TEST(SoundCapture, UsesThePerProcessSourceWhenThereIsOneElseTheDevice) {
    auto sound = std::make_shared<sim::SimSound>();
    {
        auto c = SoundCapture::start(sim::capture_system_factory(sound));
        ASSERT_TRUE(c.ok());
        EXPECT_EQ((*c)->mode(), CaptureMode::PerProcess);
    }
    sound->process_loopback_available = false;
    {
        auto c = SoundCapture::start(sim::capture_system_factory(sound));
        ASSERT_TRUE(c.ok());
        EXPECT_EQ((*c)->mode(), CaptureMode::Endpoint);
    }
    sound->endpoint_failure = AudioFailure{"périphérique de sortie par défaut", "Élément introuvable. (0x80070490)"};
    auto c = SoundCapture::start(sim::capture_system_factory(sound));
    ASSERT_FALSE(c.ok());
    EXPECT_EQ(c.error().text(),
              "échec de la capture : son système : périphérique de sortie par défaut : Élément introuvable. (0x80070490)");
}

TEST(SoundCapture, DeliversPacketsInOrderThenEndsWhenTheDeviceGoes) {
    auto sound = std::make_shared<sim::SimSound>();
    auto c = SoundCapture::start(sim::capture_system_factory(sound));
    ASSERT_TRUE(c.ok());
    {
        std::lock_guard g(sound->lock);
        sound->to_capture.push_back({pcm_of(ramp(8)), 4, false});
        sound->to_capture.push_back({{}, 3, true});
        sound->to_capture.push_back({pcm_of(ramp(4, 100)), 2, true});  // flagged silent: zeros
        sound->to_capture.push_back({pcm_of(ramp(2, 50)), 1, false});
        sound->fail_when_drained = true;
        sound->changed.notify_all();
    }
    std::vector<SoundPacket> got;
    for (;;) {
        auto r = (*c)->receive(5s);
        ASSERT_FALSE(std::holds_alternative<TimedOut>(r));
        if (std::holds_alternative<Ended>(r)) break;
        got.push_back(std::get<SoundPacket>(std::move(r)));
    }
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[0].pcm, pcm_of(ramp(8)));
    EXPECT_EQ(got[1].pcm, std::vector<std::uint8_t>(12, 0));
    EXPECT_EQ(got[2].pcm, std::vector<std::uint8_t>(8, 0));
    EXPECT_EQ(got[3].pcm, pcm_of(ramp(2, 50)));
    for (std::size_t i = 1; i < got.size(); ++i) EXPECT_LE(got[i - 1].timestamp_us, got[i].timestamp_us);
    EXPECT_TRUE(std::holds_alternative<Ended>((*c)->receive(10ms)));
}

TEST(SoundCapture, ASlowConsumerCostsAtMostSixtyFourPackets) {
    auto sound = std::make_shared<sim::SimSound>();
    auto c = SoundCapture::start(sim::capture_system_factory(sound));
    ASSERT_TRUE(c.ok());
    std::unique_lock g(sound->lock);
    const auto polls_before = sound->capture_polls;
    for (std::int16_t i = 0; i < 100; ++i) sound->to_capture.push_back({pcm_of({i, i}), 1, false});
    sound->changed.notify_all();
    // The poll after the last packet comes after that packet was offered to the queue.
    ASSERT_TRUE(sound->changed.wait_for(g, 5s, [&] { return sound->to_capture.empty() && sound->capture_polls > polls_before + 100; }));
    g.unlock();
    for (std::int16_t i = 0; i < 64; ++i) {
        auto r = (*c)->receive(1s);
        ASSERT_TRUE(std::holds_alternative<SoundPacket>(r));
        EXPECT_EQ(std::get<SoundPacket>(r).pcm, pcm_of({i, i}));  // the oldest kept, the newest dropped
    }
    EXPECT_TRUE(std::holds_alternative<TimedOut>((*c)->receive(20ms)));
}

}  // namespace
}  // namespace zanur::audio
