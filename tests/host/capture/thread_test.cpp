#include "host/capture/thread.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <set>

#include "fixtures/eventually.hpp"
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/sim/desktop.hpp"

namespace zanur::host::capture {
namespace {

using namespace std::chrono_literals;
using platform::PlatformError;
using K = CaptureCommand::Kind;

// A capturer whose answers the test scripts, and which records every call.
struct Script {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<zanur::display::ScreenInfo> screens{zanur::display::ScreenInfo{.id = 7, .w = 4, .h = 2, .pw = 4, .ph = 2}};
    std::deque<bool> start_ok;  // next start answers; empty: success
    bool fail_capture = false;  // every capture_frame fails
    std::uint64_t sequence = 1;
    std::vector<std::string> calls;
    std::vector<std::size_t> captured_screens;
    // With a pool, images are written into its buffers as the platform capture does: a look at a
    // damaged screen takes a buffer (after asking for one back when none is spare), and gives it
    // back when the picture turns out unchanged.
    std::shared_ptr<zanur::capture::PixelPool> pool;
    bool damaged = false;
    std::size_t fresh_buffers = 0;

    void record(std::string c) {
        std::lock_guard g(lock);
        calls.push_back(std::move(c));
        changed.notify_all();
    }
    std::size_t count(const std::string& c) {
        std::lock_guard g(lock);
        return std::size_t(std::count(calls.begin(), calls.end(), c));
    }
};

class ScriptedCapturer final : public zanur::capture::Capturer {
public:
    explicit ScriptedCapturer(std::shared_ptr<Script> s) : s_(std::move(s)) {}
    Result<std::vector<zanur::display::ScreenInfo>, PlatformError> screens() override {
        std::lock_guard g(s_->lock);
        return s_->screens;
    }
    Result<void, PlatformError> start(std::uint32_t, std::uint32_t) override {
        bool ok = true;
        {
            std::lock_guard g(s_->lock);
            if (!s_->start_ok.empty()) {
                ok = s_->start_ok.front();
                s_->start_ok.pop_front();
            }
        }
        s_->record("start");
        if (!ok) return err(PlatformError::capture_failed("pas d'écran"));
        return {};
    }
    Result<void, PlatformError> set_limits(std::uint32_t, std::uint32_t) override {
        s_->record("limits");
        return {};
    }
    Result<std::optional<zanur::capture::CapturedFrame>, PlatformError> capture_frame(
        std::size_t screen, std::optional<std::uint64_t> known) override {
        std::lock_guard g(s_->lock);
        s_->captured_screens.push_back(screen);
        if (s_->fail_capture) return err(PlatformError::capture_failed("perdu"));
        if (s_->pool) return pooled_frame(screen, known);
        if (known && *known == s_->sequence) return std::optional<zanur::capture::CapturedFrame>{};
        zanur::capture::CapturedFrame f;
        f.width = 4;
        f.height = 2;
        f.sequence = s_->sequence;
        f.pixels.assign(4 * 2 * 4, std::uint8_t(s_->sequence));
        return std::optional<zanur::capture::CapturedFrame>{std::move(f)};
    }
    void set_buffer_reclaim(std::function<void(std::size_t)> reclaim) override { reclaim_ = std::move(reclaim); }
    void stop() override { s_->record("stop"); }
    bool supports_cursor_channel() override { return true; }
    bool set_draw_cursor(bool) override { return false; }
    void set_gpu_preferred(bool) override {}
    void after_stop() override { s_->record("release"); }

private:
    // Called with the script locked.
    Result<std::optional<zanur::capture::CapturedFrame>, PlatformError> pooled_frame(std::size_t screen,
                                                                                     std::optional<std::uint64_t> known) {
        const bool look = !known || s_->damaged;
        s_->damaged = false;
        if (!look) return std::optional<zanur::capture::CapturedFrame>{};
        constexpr std::size_t bytes = 4 * 2 * 4;
        std::vector<std::uint8_t> pixels = s_->pool->take(bytes, nullptr, [&] {
            if (reclaim_) reclaim_(screen);
        });
        // Pictures here are never black: a black buffer is a new one.
        if (std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t b) { return b == 0; })) ++s_->fresh_buffers;
        if (known && *known == s_->sequence) {
            s_->pool->give(std::move(pixels));
            return std::optional<zanur::capture::CapturedFrame>{};
        }
        std::fill(pixels.begin(), pixels.end(), std::uint8_t(s_->sequence));
        zanur::capture::CapturedFrame f;
        f.width = 4;
        f.height = 2;
        f.sequence = s_->sequence;
        f.pixels = std::move(pixels);
        f.pool = s_->pool;
        return std::optional<zanur::capture::CapturedFrame>{std::move(f)};
    }

    std::shared_ptr<Script> s_;
    std::function<void(std::size_t)> reclaim_;
};

struct Lines {
    std::mutex lock;
    std::vector<std::string> lines;
    std::function<void(std::string_view)> sink() {
        return [this](std::string_view t) {
            std::lock_guard g(lock);
            lines.emplace_back(t);
        };
    }
    std::vector<std::string> get() {
        std::lock_guard g(lock);
        return lines;
    }
};

struct Fixture {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    Lines log;
    std::pair<CaptureFailureSender, CaptureFailureReceiver> errors = mpsc<PlatformError>::unbounded();
    CaptureHandle handle = start_capture(std::make_unique<ScriptedCapturer>(script), errors.first,
                                         CaptureOptions{log.sink()});
    broadcast<FramePtr>::Receiver frames = handle.frames.subscribe();

    ~Fixture() { shutdown_capture(handle); }

    void send(K kind, std::uint32_t size = 1920, std::uint32_t fps = 60) {
        send_capture(handle, CaptureCommand{kind, size, fps});
    }
    // How many times the capturer was started and looked at while the test waited `window`.
    std::pair<std::size_t, std::size_t> starts_and_looks_during(std::chrono::milliseconds window) {
        const auto looks = [&] {
            std::lock_guard g(script->lock);
            return script->captured_screens.size();
        };
        const std::size_t starts_before = script->count("start"), looks_before = looks();
        std::this_thread::sleep_for(window);
        return {script->count("start") - starts_before, looks() - looks_before};
    }
    // The next frame of the ring, waiting at most 5 s.
    FramePtr next_frame() {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (std::chrono::steady_clock::now() < until) {
            auto r = frames.try_recv();
            if (r) return *r;
            std::this_thread::sleep_for(1ms);  // polling a ring the thread fills at its own pace
        }
        return nullptr;
    }
};

TEST(CaptureThread, IdleUntilStartThenPublishesFramesToRingAndLatest) {
    Fixture f;
    f.send(K::Change, 800, 10);  // only stored while idle
    f.send(K::RefreshScreens);
    EXPECT_TRUE(zanur::test::eventually([&] { return f.script->count("limits") == 1; }));
    EXPECT_TRUE(f.frames.try_recv().error() == RecvError::empty);
    EXPECT_EQ(f.handle.latest->size(), 0u);

    f.send(K::Start);
    FramePtr first = f.next_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->screen(), 0);
    EXPECT_EQ(first->width(), 4u);
    ASSERT_TRUE(first->pixels());
    EXPECT_EQ(first->pixels()->size(), 32u);
    EXPECT_EQ(f.handle.latest->get(0), first);
    EXPECT_TRUE(f.handle.state.get().capturing);

    {  // an unchanged screen is not published again; a changed one is
        std::lock_guard g(f.script->lock);
        f.script->sequence = 2;
    }
    FramePtr second = f.next_frame();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->sequence(), 2u);

    f.send(K::StopCapture);
    EXPECT_TRUE(zanur::test::eventually([&] { return f.script->count("release") == 1; }));
    // The thread says it stopped once it has let the capturer go and cleared what it published.
    EXPECT_TRUE(zanur::test::eventually([&] { return !f.handle.state.get().capturing; }));
    EXPECT_EQ(f.handle.latest->size(), 0u) << "a new reader must not see a stale image";
}

TEST(CaptureThread, WarmLooksOncePublishesNothingAndStartKeepsIt) {
    Fixture f;
    f.send(K::Change, 1920, 30);
    f.send(K::Warm);
    EXPECT_TRUE(zanur::test::eventually([&] {
        std::lock_guard g(f.script->lock);
        return f.script->captured_screens.size() == 1;
    }));
    // Idle: no passes follow, where a capturing thread makes several in the same wait (below).
    EXPECT_EQ(f.starts_and_looks_during(200ms).second, 0u);
    EXPECT_EQ(f.script->count("start"), 1u);
    EXPECT_TRUE(f.frames.try_recv().error() == RecvError::empty);
    EXPECT_EQ(f.handle.latest->size(), 0u);
    EXPECT_FALSE(f.handle.state.get().capturing);

    // The same settings: the warmed capturer goes on, and its first frame comes at once.
    f.send(K::Start, 1920, 30);
    FramePtr first = f.next_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(f.script->count("start"), 1u);
    EXPECT_EQ(f.handle.latest->get(0), first);
    EXPECT_GT(f.starts_and_looks_during(200ms).second, 0u) << "capturing, it looks at 30 frames a second";

    // Other settings than the warmed ones start afresh.
    f.send(K::StopCapture);
    f.send(K::Warm);
    f.send(K::Start, 1280, 30);
    EXPECT_TRUE(f.next_frame());
    EXPECT_EQ(f.script->count("start"), 3u);
}

TEST(CaptureThread, FailedStartGoesToTheEngineOnceAndStaysIdle) {
    Fixture f;
    f.script->start_ok = {false};
    f.send(K::Start);
    std::optional<PlatformError> got;
    ASSERT_TRUE(zanur::test::eventually([&] {
        if (auto e = f.errors.second.try_recv()) got = *e;
        return got.has_value();
    }));
    EXPECT_EQ(got->text(), "échec de la capture : pas d'écran");
    // Idle: no retry, no pass, no log line (the engine reports it), in a wait well beyond the
    // retry period...
    EXPECT_EQ(f.starts_and_looks_during(1200ms), std::make_pair(std::size_t{0}, std::size_t{0}));
    EXPECT_EQ(f.script->count("start"), 1u);
    EXPECT_TRUE(f.script->captured_screens.empty());
    EXPECT_TRUE(f.errors.second.try_recv().error() == RecvError::empty);
    EXPECT_TRUE(f.log.get().empty());

    // ...that sees the retry after a capture that fails while capturing.
    f.send(K::Start);
    ASSERT_TRUE(f.next_frame());
    const std::size_t stops = f.script->count("stop");
    {
        std::lock_guard g(f.script->lock);
        f.script->fail_capture = true;
    }
    ASSERT_TRUE(zanur::test::eventually([&] { return f.script->count("stop") > stops; }));
    EXPECT_GT(f.starts_and_looks_during(1200ms).first, 0u) << "no retry seen";
}

TEST(CaptureThread, CaptureErrorKeepsTheSessionAndRecoversByRetrying) {
    Fixture f;
    f.send(K::Start);
    ASSERT_TRUE(f.next_frame());
    {
        std::lock_guard g(f.script->lock);
        f.script->fail_capture = true;
        f.script->sequence = 5;
    }
    ASSERT_TRUE(zanur::test::eventually([&] { return f.script->count("stop") == 1; }));
    ASSERT_TRUE(zanur::test::eventually([&] { return f.script->count("start") >= 2; }));  // the 500 ms retry
    EXPECT_EQ(f.handle.latest->get(0)->sequence(), 1u) << "the last good image stays published";
    {
        std::lock_guard g(f.script->lock);
        f.script->fail_capture = false;
    }
    FramePtr back = f.next_frame();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->sequence(), 5u);
    ASSERT_TRUE(zanur::test::eventually([&] { return f.log.get().size() == 2; }));
    const auto lines = f.log.get();
    EXPECT_EQ(lines[0], "capture en échec (échec de la capture : perdu) : relance toutes les 500 ms, session maintenue");
    EXPECT_TRUE(lines[1].starts_with("capture rétablie après ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with(" ms d'échec")) << lines[1];
}

TEST(CaptureThread, NewScreenRestartsCaptureWithEmptyLatest) {
    Fixture f;
    f.send(K::Start);
    ASSERT_TRUE(f.next_frame());
    {
        std::lock_guard g(f.script->lock);
        f.script->screens.push_back(zanur::display::ScreenInfo{.id = 8, .x = 4, .w = 4, .h = 2, .index = 1, .pw = 4, .ph = 2});
    }
    f.send(K::RefreshScreens);
    ASSERT_TRUE(zanur::test::eventually([&] { return f.script->count("start") == 2; }));
    EXPECT_EQ(f.script->count("stop"), 1u);
    EXPECT_EQ(f.handle.state.get().screens.size(), 2u);
    // After the restart both screens are captured again from scratch.
    std::set<std::uint8_t> seen;
    for (int i = 0; i < 2; ++i)
        if (auto fr = f.next_frame()) seen.insert(fr->screen());
    EXPECT_EQ(seen, (std::set<std::uint8_t>{0, 1}));

    // Geometry alone only republishes the list.
    {
        std::lock_guard g(f.script->lock);
        f.script->screens[1].scale = 2.0;
    }
    f.send(K::RefreshScreens);
    ASSERT_TRUE(zanur::test::eventually([&] { return f.handle.state.get().screens[1].scale == 2.0; }));
    EXPECT_EQ(f.script->count("start"), 2u);
}

TEST(CaptureThread, PassCoversAtMostSixteenScreensAndScreenZeroWithoutList) {
    for (const std::size_t count : {std::size_t{0}, std::size_t{20}}) {
        Fixture f;
        {
            std::lock_guard g(f.script->lock);
            f.script->screens.clear();
            for (std::size_t i = 0; i < count; ++i)
                f.script->screens.push_back(zanur::display::ScreenInfo{.id = 100 + i, .index = std::uint32_t(i)});
        }
        f.send(K::RefreshScreens);
        f.send(K::Start);
        ASSERT_TRUE(f.next_frame());
        ASSERT_TRUE(zanur::test::eventually([&] {
            std::lock_guard g(f.script->lock);
            return f.script->captured_screens.size() >= std::max<std::size_t>(count, 1) * 2;
        }));
        std::lock_guard g(f.script->lock);
        const auto top = *std::max_element(f.script->captured_screens.begin(), f.script->captured_screens.end());
        EXPECT_EQ(top, count == 0 ? 0u : 15u) << count;
    }
}

TEST(CaptureThread, PokesCoalesceUntilTheThreadTakesOne) {
    auto [tx, rx] = blocking_channel<CaptureCommand>::channel();
    auto [st_tx, st_rx] = watch<CaptureState>::channel(CaptureState{});
    CaptureHandle h{std::move(tx), std::move(st_rx), std::nullopt};
    const CaptureLink link = clone_capture_handle(h);
    const CaptureLink other = link;
    poke_capture(link);
    poke_capture(other);
    poke_capture(link);
    ASSERT_TRUE(rx.try_recv());
    EXPECT_TRUE(rx.try_recv().error() == RecvError::empty);
    h.poke_pending->store(false);  // what the thread does when it takes the poke
    poke_capture(other);
    EXPECT_TRUE(rx.try_recv());
}

TEST(CaptureThread, EndStopsTheCapturerButLosingEverySenderDoesNot) {
    {
        Fixture f;
        f.send(K::Start);
        ASSERT_TRUE(f.next_frame());
        shutdown_capture(f.handle);
        EXPECT_EQ(f.script->count("stop"), 1u);
    }
    auto script = std::make_shared<Script>();
    auto [etx, erx] = mpsc<PlatformError>::unbounded();
    std::optional<CaptureHandle> h = start_capture(std::make_unique<ScriptedCapturer>(script), etx);
    auto frames = h->frames.subscribe();
    auto thread = std::move(h->thread);
    h.reset();  // every command sender gone
    thread->join();
    EXPECT_EQ(script->count("stop"), 0u);
    EXPECT_TRUE(frames.try_recv().error() == RecvError::closed) << "subscribers see the ring closed";
}

// The real capture engine over the simulated desktop: a painted area reaches the ring.
// The next picture is written into the buffer of the latest frame when nobody else holds that
// frame, never into a frame a reader holds; a look that takes the buffer back and then finds the
// picture unchanged leaves the screen that picture as its latest frame, and tells the readers of
// it again under its own sequence (one may have looked while it was gone); a frame a reader holds
// stays the latest one.
TEST(CaptureThread, TheNextPictureReusesTheLatestFrameOnlyWhenNobodyReadsIt) {
    Fixture f;
    f.script->pool = std::make_shared<zanur::capture::PixelPool>(1);
    f.send(K::Start);
    const std::uint8_t* buffer = nullptr;
    {
        FramePtr first = f.next_frame();
        ASSERT_TRUE(first);
        buffer = first->pixels()->data();
    }
    // A change (a new sequence) or damage that leaves the picture as it was; returns once the
    // capture has looked.
    auto damage = [&](std::optional<std::uint64_t> sequence) {
        {
            std::lock_guard g(f.script->lock);
            if (sequence) f.script->sequence = *sequence;
            f.script->damaged = true;
        }
        EXPECT_TRUE(zanur::test::eventually([&] {
            std::lock_guard g(f.script->lock);
            return !f.script->damaged;
        }));
    };
    auto fresh_buffers = [&] {
        std::lock_guard g(f.script->lock);
        return f.script->fresh_buffers;
    };
    auto latest = [&] {
        FramePtr frame;
        EXPECT_TRUE(zanur::test::eventually([&] { return (frame = f.handle.latest->get(0)) != nullptr; }));
        return frame;
    };

    damage(2);
    EXPECT_EQ(f.next_frame()->pixels()->data(), buffer);  // frame 1 was read by nobody any more
    EXPECT_EQ(fresh_buffers(), 1u);

    damage(std::nullopt);
    EXPECT_EQ(f.next_frame()->sequence(), 2u);
    FramePtr second = latest();
    EXPECT_EQ(second->sequence(), 2u);
    EXPECT_EQ(second->pixels()->data(), buffer);
    EXPECT_EQ(*second->pixels(), std::vector<std::uint8_t>(4 * 2 * 4, 2));
    EXPECT_EQ(fresh_buffers(), 1u);

    damage(3);  // frame 2 is held here
    FramePtr third = f.next_frame();
    ASSERT_TRUE(third);
    EXPECT_NE(third->pixels()->data(), buffer);
    EXPECT_EQ(*second->pixels(), std::vector<std::uint8_t>(4 * 2 * 4, 2));
    EXPECT_EQ(fresh_buffers(), 2u);

    damage(std::nullopt);  // frame 3 is held here
    EXPECT_TRUE(latest() == third) << "the frame held stays the latest one";
}

TEST(CaptureThread, SimulatedDesktopImagesReachTheRing) {
    auto desktop = std::make_shared<sim::SimDesktop>();
    auto backend = sim::open_sim_backend(desktop);
    auto [etx, erx] = mpsc<PlatformError>::unbounded();
    Lines log;
    CaptureHandle h = start_capture(backend->new_capturer(), etx, CaptureOptions{log.sink()});
    auto rx = h.frames.subscribe();
    ASSERT_EQ(h.state.get().screens.size(), 1u);
    send_capture(h, CaptureCommand{K::DrawCursor, 0, 0, false});
    send_capture(h, CaptureCommand{K::Start, 65536, 60});
    auto wait_frame = [&]() -> FramePtr {
        for (int i = 0; i < 5000; ++i) {
            if (auto r = rx.try_recv()) return *r;
            std::this_thread::sleep_for(1ms);
        }
        return nullptr;
    };
    FramePtr first = wait_frame();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width(), 1920u);
    EXPECT_EQ(first->height(), 1080u);
    {
        std::lock_guard g(desktop->lock);
        desktop->paint(0, zanur::capture::Rect{100, 200, 50, 40}, 0, 0, 255);
    }
    FramePtr next = wait_frame();
    ASSERT_TRUE(next);
    const auto* px = next->pixels();
    ASSERT_TRUE(px);
    const std::size_t at = (std::size_t{220} * 1920 + 120) * 4;
    EXPECT_EQ((*px)[at], 255);  // red, as RGBA
    EXPECT_EQ((*px)[at + 1], 0);
    EXPECT_EQ((*px)[at + 2], 0);
    shutdown_capture(h);
    EXPECT_TRUE(log.get().empty());
}

}  // namespace
}  // namespace zanur::host::capture
