// The controller's sound switches in a session over scripted sound devices: "audio" starts and
// stops the forwarder, "mic" opens and closes the player that code 37 feeds, and neither does
// anything when the host does not offer it.
#include <gtest/gtest.h>

#include <thread>

#include "fixtures/threads.hpp"
#include "host/session/active/active_support.hpp"
#include "host/session/active/announce.hpp"
#include "host/session/active/dispatch.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace hs = host::sound;

// A loopback capture that hands out a chunk every few milliseconds.
class TickingCapture final : public hs::LoopbackCapture {
public:
    audio::Received receive(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(5)));
        return audio::SoundPacket{Bytes(64, 3), ++ts_};
    }

private:
    std::uint64_t ts_ = 0;
};

struct Pushed {
    std::mutex mutex;
    std::vector<std::size_t> samples;
};

class CountingOutput final : public hs::MicOutput {
public:
    explicit CountingOutput(std::shared_ptr<Pushed> p) : p_(std::move(p)) {}
    void push_samples(std::span<const std::uint8_t> pcm, std::uint64_t) override {
        std::lock_guard g(p_->mutex);
        p_->samples.push_back(pcm.size() / 2);
    }

private:
    std::shared_ptr<Pushed> p_;
};

struct SoundFixture : test::ActiveFixture {
    std::shared_ptr<Pushed> pushed = std::make_shared<Pushed>();
    explicit SoundFixture(bool offered = true) {
        auto& ctx = *kit.context;
        ctx.services.sound.loopback = []() -> Result<std::unique_ptr<hs::LoopbackCapture>, platform::PlatformError> {
            return std::unique_ptr<hs::LoopbackCapture>(std::make_unique<TickingCapture>());
        };
        ctx.services.sound.output = [p = pushed]() -> Result<std::unique_ptr<hs::MicOutput>, platform::PlatformError> {
            return std::unique_ptr<hs::MicOutput>(std::make_unique<CountingOutput>(p));
        };
        ctx.settings.features.system_sound = offered;
        ctx.settings.features.microphone = offered;
    }
    void control(std::string_view json) {
        EXPECT_EQ(host::session::active::dispatch_message(*s, test::message_of(20, json), std::chrono::steady_clock::now()),
                  host::session::active::DispatchOutcome::Continue);
    }
    void mic_pcm(std::uint32_t sequence) {
        Bytes m = {37, 0, 0, 0, static_cast<std::uint8_t>(sequence), 0, 0, 0, 0, 0, 0, 0, 0, 1, 5, 5, 5, 5};
        EXPECT_EQ(host::session::active::dispatch_message(*s, m, std::chrono::steady_clock::now()),
                  host::session::active::DispatchOutcome::Continue);
    }
    std::size_t mic_packets() {
        std::lock_guard g(pushed->mutex);
        return pushed->samples.size();
    }
};

int forwarders() { return test::thread_names()["zanur-audio-fwd"]; }

bool settles(const std::function<bool()>& done) {
    for (int i = 0; i < 600; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return done();
}

TEST(SoundSwitches, AudioStartsAndStopsTheForwarder) {
    SoundFixture f;
    const int before = forwarders();
    f.s->sound.next_sequence = 77;
    f.control(R"({"audio":true})");
    ASSERT_TRUE(f.s->sound.chunks);
    EXPECT_EQ(f.s->sound.next_sequence, 0u);
    EXPECT_EQ(forwarders(), before + 1);
    EXPECT_TRUE(settles([&] { return f.s->sound.chunks->try_recv().ok(); }));
    f.control(R"({"audio":true})");  // already running: still one
    EXPECT_EQ(forwarders(), before + 1);
    f.control(R"({"audio":false})");
    EXPECT_FALSE(f.s->sound.chunks);
    EXPECT_TRUE(settles([&] { return forwarders() == before; }));
}

TEST(SoundSwitches, MicOpensThePlayerThatCode37Feeds) {
    SoundFixture f;
    f.mic_pcm(1);  // microphone off: dropped
    EXPECT_EQ(f.mic_packets(), 0u);
    f.control(R"({"mic":true})");
    ASSERT_TRUE(f.s->mic);
    f.mic_pcm(2);
    f.mic_pcm(3);
    // A body that does not decode is dropped without ending the session.
    EXPECT_EQ(host::session::active::dispatch_message(*f.s, Bytes{37, 1, 2}, std::chrono::steady_clock::now()),
              host::session::active::DispatchOutcome::Continue);
    EXPECT_EQ(f.mic_packets(), 2u);
    f.control(R"({"mic":false})");
    EXPECT_FALSE(f.s->mic);
    f.mic_pcm(4);
    EXPECT_EQ(f.mic_packets(), 2u);
}

TEST(SoundSwitches, NothingStartsWhenTheHostDoesNotOfferSound) {
    SoundFixture f(false);
    const int before = forwarders();
    f.control(R"({"audio":true,"mic":true})");
    EXPECT_FALSE(f.s->sound.chunks);
    EXPECT_FALSE(f.s->mic);
    EXPECT_EQ(forwarders(), before);
}

TEST(SoundSwitches, CapabilitiesFollowTheOffer) {
    for (const bool offered : {true, false}) {
        SoundFixture f(offered);
        const auto caps = host::session::active::host_capabilities(*f.s);
        for (const char* name : {"frame-audio", "mic-uplink", "mic-opus"})
            EXPECT_EQ(std::find(caps.begin(), caps.end(), name) != caps.end(), offered) << name;
    }
}

}  // namespace
}  // namespace zanur
