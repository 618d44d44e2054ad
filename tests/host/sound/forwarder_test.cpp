// The system-sound forwarder on a clock of the test's own: scripted captures that deliver
// chunks, idle or get lost, openings that succeed or fail, and the log lines with the time at
// which each was written.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fixtures/threads.hpp"
#include "host/sound/forwarder.hpp"
#include "host/sound/system_sound.hpp"

namespace zanur::host::sound {
namespace {

using namespace std::chrono_literals;
using Instant = std::chrono::steady_clock::time_point;

struct Chunk {
    std::uint64_t ts;
};
struct Lost {};
struct Idle {};
using Step = std::variant<Chunk, Lost, Idle>;

struct Line {
    double at_s;
    std::string text;
};

// The test's world: a clock that moves only when the forwarder sleeps or waits for a chunk,
// captures that play their script, and openings that take the next outcome (a script, or a
// failure when none is left).
struct World {
    Instant t0 = Instant{} + 1h;
    Instant t = t0;
    std::atomic<bool> stop{false};
    std::optional<Instant> stop_at;  // the stop flag is set once the clock reaches it
    std::deque<std::optional<std::vector<Step>>> openings;
    std::vector<double> open_times;
    std::vector<Line> lines;

    double seconds() const { return std::chrono::duration<double>(t - t0).count(); }
    void pass(std::chrono::milliseconds d) {
        t += d;
        if (stop_at && t >= *stop_at) stop = true;
    }

    class Capture final : public LoopbackCapture {
    public:
        Capture(World& w, std::vector<Step> script) : w_(w), script_(script.begin(), script.end()) {}
        audio::Received receive(std::chrono::milliseconds limit) override {
            if (script_.empty()) {
                // The script is over: the test is too.
                w_.stop = true;
                return audio::TimedOut{};
            }
            const Step step = script_.front();
            script_.pop_front();
            if (auto* c = std::get_if<Chunk>(&step)) return audio::SoundPacket{std::vector<std::uint8_t>(4, 1), c->ts};
            if (std::holds_alternative<Lost>(step)) return audio::Ended{};
            w_.pass(limit);
            return audio::TimedOut{};
        }

    private:
        World& w_;
        std::deque<Step> script_;
    };

    std::unique_ptr<LoopbackCapture> capture(std::vector<Step> script) { return std::make_unique<Capture>(*this, std::move(script)); }

    ForwarderWorld world() {
        ForwarderWorld fw;
        fw.open = [this]() -> Result<std::unique_ptr<LoopbackCapture>, platform::PlatformError> {
            open_times.push_back(seconds());
            if (openings.empty() || !openings.front()) {
                if (!openings.empty()) openings.pop_front();
                return err(platform::PlatformError::capture_failed("pas de périphérique"));
            }
            auto script = std::move(*openings.front());
            openings.pop_front();
            return capture(std::move(script));
        };
        fw.now = [this] { return t; };
        fw.sleep = [this](std::chrono::milliseconds d) { pass(d); };
        fw.log = [this](std::string_view text) { lines.push_back({seconds(), std::string(text)}); };
        return fw;
    }

    // Runs the forwarder over a first capture with `script`; the chunks it sent are in `sent`.
    ForwarderEnd run(std::vector<Step> script, std::vector<std::uint64_t>& sent, std::size_t places = 64) {
        auto [tx, rx] = mpsc<SoundChunk>::bounded(places);
        const auto fw = world();
        const auto end = run_system_sound_capture(capture(std::move(script)), stop, RetryPolicy{}, LONG_RETRY, tx, fw);
        while (auto c = rx.try_recv()) sent.push_back(c->timestamp_us);
        return end;
    }
};

std::vector<std::optional<std::vector<Step>>> failures(int n) { return std::vector<std::optional<std::vector<Step>>>(n); }

TEST(SoundForwarder, TimelineNeverGoesBack) {
    World w;
    std::vector<std::uint64_t> sent;
    EXPECT_EQ(w.run({Chunk{100}, Chunk{50}, Chunk{20'000}, Chunk{19'000}}, sent), ForwarderEnd::Stopped);
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{100, 100, 20'000, 20'000}));
    EXPECT_TRUE(w.lines.empty());
}

TEST(SoundForwarder, RestartContinuesTheTimelineAfterTheLastChunk) {
    World w;
    // Lost at 0.5 s; the first attempt (at 1.5 s) opens a capture whose own clock starts again at 0.
    w.openings.push_back(std::vector<Step>{Chunk{0}, Chunk{10'000}});
    std::vector<std::uint64_t> sent;
    std::vector<Step> first(10, Idle{});  // 10 × 50 ms
    first.insert(first.begin(), Chunk{400'000});
    first.push_back(Lost{});
    w.run(first, sent);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], 400'000u);
    // The new capture's chunks start at the time elapsed since the first opening (1.5 s).
    EXPECT_EQ(sent[1], 1'500'000u);
    EXPECT_EQ(sent[2], 1'510'000u);
    EXPECT_EQ(w.open_times, (std::vector<double>{1.5}));
    ASSERT_EQ(w.lines.size(), 2u);
    EXPECT_EQ(w.lines[0].text, "son système : capture interrompue (périphérique perdu ?), relance");
    EXPECT_DOUBLE_EQ(w.lines[0].at_s, 0.5);
    EXPECT_EQ(w.lines[1].text, "son système : capture rétablie");
}

TEST(SoundForwarder, GivesUpAfterTenAttemptsThenRetriesEveryThirtySeconds) {
    World w;
    for (auto& o : failures(13)) w.openings.push_back(o);
    w.openings.push_back(std::vector<Step>{Chunk{5}});  // the fourth slow retry finds a device
    std::vector<std::uint64_t> sent;
    w.run({Chunk{1'000}, Lost{}}, sent);
    EXPECT_EQ(w.open_times, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 40, 70, 100, 130}));
    std::vector<std::pair<double, std::string>> lines;
    for (const auto& l : w.lines) lines.emplace_back(l.at_s, l.text);
    const std::vector<std::pair<double, std::string>> expected = {
        {0, "son système : capture interrompue (périphérique perdu ?), relance"},
        {10, "son système : capture abandonnée après 10 tentatives : échec de la capture : pas de périphérique"},
        {10, "son système : nouvel essai toutes les 30 s tant que le contrôleur demande le son"},
        {130, "son système : capture retrouvée"},
    };
    EXPECT_EQ(lines, expected);
    // After the gap the timeline goes on from the time elapsed since the start.
    EXPECT_EQ(sent, (std::vector<std::uint64_t>{1'000, 130'000'005}));
}

TEST(SoundForwarder, LossSoonAfterARestartKeepsCountingTheSameInterruption) {
    World w;
    for (auto& o : failures(3)) w.openings.push_back(o);
    w.openings.push_back(std::vector<Step>{Lost{}});  // attempt 4 opens a capture lost at once
    for (auto& o : failures(6)) w.openings.push_back(o);
    w.stop_at = w.t0 + 15s;
    std::vector<std::uint64_t> sent;
    w.run({Lost{}}, sent);
    EXPECT_EQ(w.open_times.size(), 10u);
    ASSERT_EQ(w.lines.size(), 3u);
    EXPECT_EQ(w.lines[0].text, "son système : capture interrompue (périphérique perdu ?), relance");
    EXPECT_EQ(w.lines[1].text,
              "son système : capture abandonnée après 10 tentatives : échec de la capture : pas de périphérique");
    EXPECT_DOUBLE_EQ(w.lines[1].at_s, 10);
}

TEST(SoundForwarder, LossAfterTheCaptureWorkedAgainIsANewInterruption) {
    World w;
    w.openings.push_back(std::vector<Step>{Chunk{0}, Lost{}});
    w.openings.push_back(std::vector<Step>{});
    std::vector<std::uint64_t> sent;
    w.run({Lost{}}, sent);
    std::vector<std::string> texts;
    for (const auto& l : w.lines) texts.push_back(l.text);
    const std::vector<std::string> expected = {
        "son système : capture interrompue (périphérique perdu ?), relance", "son système : capture rétablie",
        "son système : capture interrompue (périphérique perdu ?), relance"};
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(w.open_times, (std::vector<double>{1, 2}));
}

// The stop flag set during each kind of wait ends the forwarder within one 50 ms step.
TEST(SoundForwarder, StopEndsEveryWaitWithinOneStep) {
    struct Case {
        const char* wait;
        std::chrono::milliseconds stop_at;
        std::vector<Step> script;
        int failed_openings;
    };
    const std::vector<Case> cases = {
        {"waiting for chunks", 1'030ms, std::vector<Step>(100, Idle{}), 0},
        {"quick retry", 1'530ms, {Lost{}}, 20},
        {"slow retry", 25'020ms, {Lost{}}, 20},
    };
    for (const auto& c : cases) {
        World w;
        for (auto& o : failures(c.failed_openings)) w.openings.push_back(o);
        w.stop_at = w.t0 + c.stop_at;
        std::vector<std::uint64_t> sent;
        EXPECT_EQ(w.run(c.script, sent), ForwarderEnd::Stopped) << c.wait;
        EXPECT_LE(w.t - *w.stop_at, 50ms) << c.wait;
    }
}

TEST(SoundForwarder, FullChannelDropsAndAGoneReceiverEndsIt) {
    World w;
    auto [tx, rx] = mpsc<SoundChunk>::bounded(SOUND_CHANNEL_PLACES);
    const auto fw = w.world();
    // Nobody reads: 16 chunks wait, the later ones are dropped.
    std::vector<Step> script;
    for (std::uint64_t i = 0; i < 20; ++i) script.push_back(Chunk{i});
    EXPECT_EQ(run_system_sound_capture(w.capture(script), w.stop, RetryPolicy{}, LONG_RETRY, tx, fw), ForwarderEnd::Stopped);
    std::vector<std::uint64_t> got;
    while (auto c = rx.try_recv()) got.push_back(c->timestamp_us);
    EXPECT_EQ(got.size(), SOUND_CHANNEL_PLACES);
    EXPECT_EQ(got.back(), 15u);

    // The session's receiver is gone: the next chunk ends the forwarder.
    { auto gone = std::move(rx); }
    w.stop = false;
    EXPECT_EQ(run_system_sound_capture(w.capture({Idle{}, Chunk{99}, Chunk{100}}), w.stop, RetryPolicy{}, LONG_RETRY, tx, fw),
              ForwarderEnd::Closed);
}

// A scripted capture that never ends, for the thread's start and stop.
class EndlessCapture final : public LoopbackCapture {
public:
    audio::Received receive(std::chrono::milliseconds limit) override {
        std::this_thread::sleep_for(std::min(limit, std::chrono::milliseconds(5)));
        return audio::SoundPacket{std::vector<std::uint8_t>(4, 0), 0};
    }
};

TEST(SystemSound, ThreadRunsUntilTheHandleIsDropped) {
    const auto before = test::thread_names()["zanur-audio-fwd"];
    {
        LoopbackOpener open = []() -> Result<std::unique_ptr<LoopbackCapture>, platform::PlatformError> {
            return std::unique_ptr<LoopbackCapture>(std::make_unique<EndlessCapture>());
        };
        auto handle = start_system_sound(open);
        ASSERT_TRUE(handle) << handle.error();
        EXPECT_EQ(test::thread_names()["zanur-audio-fwd"], before + 1);
        auto c = handle->chunks.try_recv();
        for (int i = 0; i < 200 && !c; ++i) {
            std::this_thread::sleep_for(5ms);
            c = handle->chunks.try_recv();
        }
        EXPECT_TRUE(c);
    }
    bool gone = false;
    for (int i = 0; i < 400 && !gone; ++i) {
        gone = test::thread_names()["zanur-audio-fwd"] == before;
        if (!gone) std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(gone);
}

TEST(SystemSound, CaptureThatCannotOpenIsReportedAndStartsNothing) {
    const auto before = test::thread_names()["zanur-audio-fwd"];
    LoopbackOpener open = []() -> Result<std::unique_ptr<LoopbackCapture>, platform::PlatformError> {
        return err(platform::PlatformError::capture_failed("son système : connexion : Connection refused"));
    };
    auto handle = start_system_sound(open);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), "échec de la capture : son système : connexion : Connection refused");
    EXPECT_EQ(test::thread_names()["zanur-audio-fwd"], before);
    EXPECT_FALSE(start_system_sound(LoopbackOpener{}));
}

}  // namespace
}  // namespace zanur::host::sound
