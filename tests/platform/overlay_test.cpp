// The overlay thread on the simulated desktop: which windows it shows where, what they show,
// coalesced updates, display changes and capture exclusion.
#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/overlay/overlay.hpp"
#include "platform/overlay/raster.hpp"
#include "platform/sim/local_objects.hpp"
#include "local_test_support.hpp"

#include <gtest/gtest.h>

#include <condition_variable>

namespace zanur::overlay {
namespace {

using testing::eventually;

class OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        desktop = std::make_shared<sim::SimDesktop>();
        std::lock_guard g(desktop->lock);
        // A second monitor to the right of the primary one, at twice the scale.
        sim::SimMonitor second;
        second.record = {1920, 0, 1920 + 800, 600, 0x10002, "\\\\.\\DISPLAY2", false};
        second.scale = 2.0;
        second.bgra = sim::SimDesktop::pattern(800, 600, 2);
        desktop->monitors.push_back(std::move(second));
    }

    OverlayOptions options(const char* capture_env = nullptr) {
        OverlayOptions o;
        o.getenv = [capture_env](const char*) { return capture_env; };
        return o;
    }

    std::unique_ptr<OverlayHandle> start(const char* capture_env = nullptr) {
        return sim::open_sim_backend(desktop)->start_overlay(options(capture_env));
    }

    std::vector<sim::SimWindow> all_windows() {
        std::lock_guard g(desktop->lock);
        return desktop->local.windows;
    }

    // Waits until the overlay shows exactly `shown` windows, each presented at least once since.
    bool shows(std::size_t shown) {
        return eventually([&] { return sim::shown_windows(*desktop, "ZanurHostOverlay").size() == shown; });
    }

    std::shared_ptr<sim::SimDesktop> desktop;
};

TEST_F(OverlayTest, WindowsFollowWhatEachScreenNeeds) {
    auto overlay = start();
    ASSERT_TRUE(overlay);
    OverlayState state;
    ASSERT_TRUE(state.push_stroke({0, 0.1, 0.1, 0.5, 0.5, TOOL_ARROW}));
    ASSERT_TRUE(state.set_pointer(OverlayPointer{1, 0.5, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(2));

    auto windows = sim::shown_windows(*desktop, "ZanurHostOverlay");
    std::sort(windows.begin(), windows.end(), [](auto& a, auto& b) { return a.left < b.left; });
    EXPECT_EQ(windows[0].left, 0);
    EXPECT_EQ(windows[0].width, 1920);
    EXPECT_EQ(windows[1].left, 1920);
    EXPECT_EQ(windows[1].width, 800);
    for (const auto& w : windows) {
        EXPECT_EQ(w.ex_style, 0x080800A8u) << "topmost, click-through, layered, never activated";
        EXPECT_TRUE(w.excluded_from_capture);
    }
    // Screen 0 shows exactly its stroke layer; screen 1 the pointer at scale 2 over nothing.
    const OverlayStroke s0 = state.strokes[0];
    EXPECT_EQ(windows[0].pixels, draw_strokes(std::span(&s0, 1), 1920, 1080, 1.0));
    std::vector<std::uint8_t> pointer(800 * 600 * 4, 0);
    draw_pointer(pointer, 800, 600, 2.0, 0.5, 0.5);
    EXPECT_EQ(windows[1].pixels, pointer);

    // Removing the pointer hides screen 1's window but keeps it.
    ASSERT_TRUE(state.set_pointer(std::nullopt));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(all_windows().size(), 2u);
    const auto created = [&] {
        std::lock_guard g(desktop->lock);
        return desktop->local.windows_created;
    };
    EXPECT_EQ(created(), 2u);
    // Bringing it back reuses the hidden window.
    ASSERT_TRUE(state.set_pointer(OverlayPointer{1, 0.25, 0.25}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(2));
    EXPECT_EQ(created(), 2u);

    // Dropping the handle destroys every window.
    overlay.reset();
    EXPECT_TRUE(all_windows().empty());
}

TEST_F(OverlayTest, PointerOnAMissingScreenShowsNothing) {
    auto overlay = start();
    OverlayState state;
    ASSERT_TRUE(state.set_pointer(OverlayPointer{7, 0.5, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    // A later update on a real screen proves the first was applied (one thread, in order).
    ASSERT_TRUE(state.push_stroke({0, 0, 0, 1, 1, TOOL_HIGHLIGHT}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(1));
    EXPECT_EQ(all_windows().size(), 1u);
}

TEST_F(OverlayTest, TheLocalUserSeesItAndTheCaptureDoesNot) {
    auto overlay = start();
    OverlayState state;
    ASSERT_TRUE(state.push_stroke({0, 0, 0, 1, 1, TOOL_HIGHLIGHT}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(1));
    const auto desktop_only = [&] {
        std::lock_guard g(desktop->lock);
        return desktop->monitors[0].bgra;
    }();
    EXPECT_EQ(sim::composed_view(*desktop, 0, true), desktop_only);
    const auto local = sim::composed_view(*desktop, 0, false);
    // The highlight (premultiplied 15, 50, 69 over 71 of 255) tints every pixel.
    const std::uint8_t* d = &desktop_only[0];
    const std::uint8_t* l = &local[0];
    EXPECT_EQ(l[2], std::min(255, 69 + (d[2] * 184 + 127) / 255));
}

TEST_F(OverlayTest, WithoutCaptureExclusionTheOverlayTurnsItselfOff) {
    {
        std::lock_guard g(desktop->lock);
        desktop->local.capture_exclusion_supported = false;
    }
    // Only the exact value "1" accepts being seen by captures.
    EXPECT_TRUE(overlay_capture_allowed("1"));
    for (const char* v : {"true", "01", "1 ", "", " 1", "yes"}) EXPECT_FALSE(overlay_capture_allowed(v)) << v;
    EXPECT_FALSE(overlay_capture_allowed(nullptr));

    auto overlay = start("true");
    OverlayState state;
    ASSERT_TRUE(state.push_stroke({0, 0, 0, 1, 1, TOOL_HIGHLIGHT}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(desktop->lock);
        return desktop->local.windows_destroyed == 1;
    })) << "the one window made is destroyed again";
    // Disabled for good: later states show nothing either, even once exclusion works.
    {
        std::lock_guard g(desktop->lock);
        desktop->local.capture_exclusion_supported = true;
    }
    ASSERT_TRUE(state.set_pointer(OverlayPointer{0, 0.5, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    overlay.reset();  // joins the thread: every update has been handled
    std::lock_guard g(desktop->lock);
    EXPECT_EQ(desktop->local.windows_created, 1u);

    // With ZANUR_OVERLAY_CAPTURE=1 nothing is excluded and the windows show.
}

TEST_F(OverlayTest, CaptureAllowedShowsWindowsInCaptures) {
    {
        std::lock_guard g(desktop->lock);
        desktop->local.capture_exclusion_supported = false;
    }
    auto overlay = start("1");
    OverlayState state;
    ASSERT_TRUE(state.push_stroke({0, 0, 0, 1, 1, TOOL_HIGHLIGHT}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(1));
    EXPECT_FALSE(sim::shown_windows(*desktop, "ZanurHostOverlay")[0].excluded_from_capture);
    EXPECT_EQ(sim::composed_view(*desktop, 0, true), sim::composed_view(*desktop, 0, false));
}

TEST_F(OverlayTest, UpdatesWhileBusyCostOneRedrawOfTheNewest) {
    auto overlay = start();
    OverlayState state;
    ASSERT_TRUE(state.set_pointer(OverlayPointer{0, 0.0, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(1));
    const auto presents = [&] {
        std::lock_guard g(desktop->lock);
        return desktop->local.windows.at(0).presents;
    };
    const std::uint64_t before = presents();
    {
        // The thread cannot reach the desktop while the test holds it: ten updates pile up.
        std::lock_guard g(desktop->lock);
        for (int i = 1; i <= 10; ++i) {
            state.set_pointer(OverlayPointer{0, i / 10.0, 0.5});
            ASSERT_TRUE(overlay->update(state));
        }
    }
    std::vector<std::uint8_t> last(1920 * 1080 * 4, 0);
    draw_pointer(last, 1920, 1080, 1.0, 1.0, 0.5);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(desktop->lock);
        return desktop->local.windows.at(0).pixels == last;
    }));
    // At most the state the thread may have taken before the pile-up, plus the newest one.
    EXPECT_LE(presents(), before + 2);
    // And no late redraw of an older state follows: a sentinel update is the next one seen.
    const std::uint64_t settled = presents();
    state.set_pointer(OverlayPointer{0, 0.5, 0.5});
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(eventually([&] { return presents() > settled; }));
    std::vector<std::uint8_t> sentinel(1920 * 1080 * 4, 0);
    draw_pointer(sentinel, 1920, 1080, 1.0, 0.5, 0.5);
    std::lock_guard g(desktop->lock);
    EXPECT_EQ(desktop->local.windows.at(0).pixels, sentinel);
}

TEST_F(OverlayTest, DisplayChangeRecreatesTheWindowAtTheNewRectangle) {
    auto overlay = start();
    OverlayState state;
    ASSERT_TRUE(state.set_pointer(OverlayPointer{1, 0.5, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(shows(1));
    {
        std::lock_guard g(desktop->lock);
        desktop->monitors[1].record.right = 1920 + 1024;
        desktop->monitors[1].record.bottom = 768;
    }
    sim::display_changed(*desktop);
    ASSERT_TRUE(eventually([&] {
        auto w = sim::shown_windows(*desktop, "ZanurHostOverlay");
        return w.size() == 1 && w[0].width == 1024 && w[0].height == 768 && w[0].pixels.size() == 1024u * 768 * 4;
    }));
    std::lock_guard g(desktop->lock);
    EXPECT_EQ(desktop->local.windows_created, 2u);
    EXPECT_EQ(desktop->local.windows_destroyed, 1u);
}

TEST_F(OverlayTest, ShownWindowsAreRaisedPeriodically) {
    OverlayOptions o = options();
    o.raise_interval = std::chrono::milliseconds(10);
    auto overlay = sim::open_sim_backend(desktop)->start_overlay(o);
    OverlayState state;
    ASSERT_TRUE(state.set_pointer(OverlayPointer{0, 0.5, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(eventually([&] {
        std::lock_guard g(desktop->lock);
        return !desktop->local.windows.empty() && desktop->local.windows[0].raises >= 3;
    }));
}

TEST(Overlay, NoHandleWhenTheThreadDoesNotReport) {
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    auto desktop = std::make_shared<sim::SimDesktop>();
    OverlayOptions o;
    o.start_timeout = std::chrono::milliseconds(30);
    auto overlay = start_overlay(
        [gate, desktop] {
            std::unique_lock lk(gate->m);
            gate->cv.wait(lk, [&] { return gate->open; });
            return sim::new_overlay_windows(desktop);
        },
        o);
    EXPECT_FALSE(overlay);
    {
        std::lock_guard lk(gate->m);
        gate->open = true;
    }
    gate->cv.notify_all();
    // The late thread ends by itself, leaving no display listener behind.
    EXPECT_TRUE(eventually([&] {
        std::lock_guard g(desktop->lock);
        return desktop->local.display_listeners.empty() && desktop.use_count() == 1;
    }));
    EXPECT_FALSE(start_overlay([] { return std::unique_ptr<OverlayWindows>(); }, o)) << "no window system";
}

}  // namespace
}  // namespace zanur::overlay
