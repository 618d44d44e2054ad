// The capture thread over the X11 capturer on a private Xvfb: the frames it publishes show a
// painted window pixel for pixel, a moved window shows up in a later frame, and a change of
// the requested size reaches the images.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "fixtures/x_server.hpp"
#include "host/capture/thread.hpp"
#include "platform/backend.hpp"

namespace zanur {
namespace {

using namespace std::chrono_literals;
using host::capture::CaptureCommand;
using Kind = CaptureCommand::Kind;

// B, G, R, X: no two neighbouring pixels alike.
std::vector<std::uint8_t> pattern(int w, int h) {
    std::vector<std::uint8_t> p(std::size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(std::size_t(y) * w + x) * 4];
            px[0] = std::uint8_t(x * 7 + y);
            px[1] = std::uint8_t(y * 3 + 11);
            px[2] = std::uint8_t((x ^ y) * 5);
            px[3] = 0;
        }
    return p;
}

int mismatches(const host::capture::ScreenFrame& frame, int wx, int wy, int w, int h) {
    const auto p = pattern(w, h);
    const auto* px = frame.pixels();
    if (!px) return -1;
    int bad = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* f = &(*px)[(std::size_t(wy + y) * frame.width() + wx + x) * 4];
            const std::uint8_t* s = &p[(std::size_t(y) * w + x) * 4];
            if (f[0] != s[2] || f[1] != s[1] || f[2] != s[0] || f[3] != 255) ++bad;
        }
    return bad;
}

// The first published frame of screen 0 that satisfies `ok`, within the limit.
host::capture::FramePtr frame_where(broadcast<host::capture::FramePtr>::Receiver& rx,
                             const std::function<bool(const host::capture::ScreenFrame&)>& ok,
                             std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        auto r = rx.try_recv();
        if (r) {
            if (*r && (*r)->screen() == 0 && ok(**r)) return *r;
            continue;
        }
        // The ring is fed by another thread; a short pause between polls keeps this loop cheap.
        std::this_thread::sleep_for(2ms);
    }
    return nullptr;
}

// A private 1280x720 Xvfb showing the pattern in a 240x160 window at (100, 80), and the
// platform backend over it.
class CaptureThreadX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
        server.emplace(1280, 720);
        ASSERT_TRUE(server->ok());
        window.emplace(server->display(), 100, 80, 240, 160);
        window->paint(pattern(240, 160));
        platform::BackendOptions options;
        options.display = server->display();
        auto opened = platform::open_backend(options);
        ASSERT_TRUE(opened.ok());
        backend = std::move(opened).value();
    }

    std::optional<xtest::Xvfb> server;
    std::optional<xtest::TestWindow> window;
    std::shared_ptr<platform::Backend> backend;
};

TEST_F(CaptureThreadX11, PublishesTheScreenAndFollowsAMovedWindow) {
    auto capturer = backend->new_capturer();
    ASSERT_TRUE(capturer);

    auto [fail_tx, fail_rx] = mpsc<platform::PlatformError>::unbounded();
    auto handle = host::capture::start_capture(std::move(capturer), std::move(fail_tx));
    ASSERT_TRUE(handle.thread);
    auto frames = handle.frames.subscribe();
    host::capture::send_capture(handle, CaptureCommand{Kind::DrawCursor, 0, 0, false});
    host::capture::send_capture(handle, CaptureCommand{Kind::Start, 65'536, 30});

    auto first = frame_where(frames, [](const host::capture::ScreenFrame& f) { return f.width() == 1280; });
    ASSERT_TRUE(first);
    EXPECT_EQ(first->height(), 720u);
    EXPECT_EQ(mismatches(*first, 100, 80, 240, 160), 0);
    EXPECT_EQ(handle.latest->get(0)->sequence(), first->sequence());

    window->move(600, 400);
    auto moved = frame_where(frames, [](const host::capture::ScreenFrame& f) { return mismatches(f, 600, 400, 240, 160) == 0; });
    ASSERT_TRUE(moved) << "the moved window never showed up";
    EXPECT_GT(moved->sequence(), first->sequence());

    // A smaller size limit reaches the next images without a restart (an unchanged screen
    // gives no new image, so the window moves once more).
    host::capture::send_capture(handle, CaptureCommand{Kind::Change, 640, 30});
    window->move(300, 200);
    auto small = frame_where(frames, [](const host::capture::ScreenFrame& f) { return f.width() == 640; });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->height(), 360u);

    EXPECT_FALSE(fail_rx.try_recv()) << "no capture failure was reported";
    host::capture::shutdown_capture(handle);
    EXPECT_FALSE(handle.thread);
}

// The newest frame of screen 0 once it satisfies `ok`, read from the latest frames the way a
// session reads them (the reference is let go between looks).
host::capture::FramePtr latest_where(const host::capture::LatestFrames& latest,
                                     const std::function<bool(const host::capture::ScreenFrame&)>& ok) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < end) {
        if (auto frame = latest.get(0); frame && ok(*frame)) return frame;
        std::this_thread::sleep_for(20ms);
    }
    return nullptr;
}

// With nobody reading the frames as they come, each picture is written into the buffer of the
// one before it: every picture still shows the screen as it is, and a frame a reader holds keeps
// its picture however often the screen changes.
TEST_F(CaptureThreadX11, FramesWrittenOverTheirPredecessorsShowTheScreenAndHeldOnesStay) {
    auto [fail_tx, fail_rx] = mpsc<platform::PlatformError>::unbounded();
    auto handle = host::capture::start_capture(backend->new_capturer(), std::move(fail_tx));
    ASSERT_TRUE(handle.thread);
    // Images with the pointer drawn in are the ones written into reused buffers (the pointer stays
    // in the middle of the screen, below the window's path).
    host::capture::send_capture(handle, CaptureCommand{Kind::DrawCursor, 0, 0, true});
    host::capture::send_capture(handle, CaptureCommand{Kind::Start, 65'536, 30});

    const auto held = latest_where(*handle.latest, [](const host::capture::ScreenFrame& f) { return mismatches(f, 100, 80, 240, 160) == 0; });
    ASSERT_TRUE(held);
    const std::vector<std::uint8_t> picture = *held->pixels();

    for (int step = 1; step <= 6; ++step) {
        const int x = 100 + 140 * step, y = 80 + 10 * step;
        window->move(x, y);
        const auto moved = latest_where(*handle.latest, [&](const host::capture::ScreenFrame& f) {
            return mismatches(f, x, y, 240, 160) == 0;
        });
        ASSERT_TRUE(moved) << "step " << step;
        // Where the window was first, the picture shows the desktop again.
        EXPECT_GT(mismatches(*moved, 100, 80, 240, 160), 240 * 160 / 2) << "step " << step;
    }
    EXPECT_TRUE(*held->pixels() == picture);

    EXPECT_FALSE(fail_rx.try_recv()) << "no capture failure was reported";
    host::capture::shutdown_capture(handle);
}

}  // namespace
}  // namespace zanur
