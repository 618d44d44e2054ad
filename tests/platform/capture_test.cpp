#include "platform/backend.hpp"
#include "platform/sim/backend.hpp"
#include "platform/capture/pixels.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/systems.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace zanur::capture {
namespace {

using platform::PlatformError;
using sim::SimFault;

class CaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("ZANUR_CAPTURE_GPU");
        desktop = std::make_shared<sim::SimDesktop>();
        capturer = sim::open_sim_backend(desktop)->new_capturer();
        ASSERT_TRUE(capturer->start(65536, 30).ok());
    }
    std::optional<CapturedFrame> grab(std::size_t screen = 0, std::optional<std::uint64_t> known = std::nullopt) {
        auto r = capturer->capture_frame(screen, known);
        EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().text());
        return r.ok() ? std::move(*r) : std::nullopt;
    }
    void advance(std::int64_t ms) { desktop->now_ms += ms; }
    void fault(SimFault f) { desktop->faults.push_back(f); }
    // An opaque 16×16 pointer, red, hot spot at its centre.
    void add_pointer() {
        sim::SimCursorShape s;
        s.width = s.height = 16;
        s.hot_x = s.hot_y = 8;
        s.mask.assign(16 * 16 * 4, 0);
        s.color.resize(16 * 16 * 4);
        for (std::size_t i = 0; i < s.color.size(); i += 4) {
            s.color[i] = 0;
            s.color[i + 1] = 0;
            s.color[i + 2] = 255;
            s.color[i + 3] = 255;
        }
        desktop->cursor_shapes[1] = s;
        desktop->system_cursor_width = 16;
        desktop->pointer_x = 100;
        desktop->pointer_y = 100;
    }

    std::shared_ptr<sim::SimDesktop> desktop;
    std::unique_ptr<Capturer> capturer;
};

TEST_F(CaptureTest, DeliversTheScaledDesktopAsRgba) {
    desktop->pointer_visible = false;
    ASSERT_TRUE(capturer->set_limits(1281, 30).ok());
    const auto frame = grab();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 720u);
    EXPECT_FALSE(frame->gpu);
    EXPECT_EQ(frame->sequence, 1u);
    // The expected image: area average of the desktop, then R and B swapped, alpha 255.
    const auto& src = desktop->monitors[0].bgra;
    std::vector<std::uint8_t> scaled(1280 * 720 * 4);
    ASSERT_TRUE(capture::resample(src.data(), src.size(), 1920 * 4, 1920, 1080, 0, 1280, 720, scaled.data(),
                                 scaled.size()));
    EXPECT_EQ(frame->pixels, capture::bgra_to_rgba(scaled.data(), scaled.size(), 1280 * 4, 1280, 720));
    EXPECT_EQ(desktop->fallback_grabs, 0u);
}

TEST_F(CaptureTest, StartStopAndScreenIndex) {
    capturer->stop();
    auto r = capturer->capture_frame(0, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "capture non démarrée");
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    sim::SimMonitor second;
    second.record = {1920, 0, 3200, 1024, 0x20002, "two", false};
    second.bgra = sim::SimDesktop::pattern(1280, 1024, 2);
    desktop->monitors.push_back(second);
    r = capturer->capture_frame(2, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), PlatformError::screen_missing(2));
    const auto frame = grab(1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(frame->height, 1024u);
    const auto screens = capturer->screens();
    ASSERT_TRUE(screens.ok());
    ASSERT_EQ(screens->size(), 2u);
    EXPECT_EQ((*screens)[1].x, 1920);
}

TEST_F(CaptureTest, UnchangedScreenKeepsItsSequence) {
    desktop->pointer_visible = false;
    const auto first = grab();
    ASSERT_TRUE(first);
    EXPECT_FALSE(grab(0, first->sequence));
    // Without a known sequence the same image comes again under the same number.
    const auto again = grab();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->sequence, first->sequence);
    // A change gives a new number.
    desktop->paint(0, {10, 10, 50, 50}, 1, 2, 3);
    const auto changed = grab(0, first->sequence);
    ASSERT_TRUE(changed);
    EXPECT_GT(changed->sequence, first->sequence);
    EXPECT_EQ(changed->pixels[(20 * 1920 + 20) * 4 + 0], 3);  // R from the painted B,G,R = 1,2,3
    // A change that leaves every byte as it was keeps the number.
    desktop->paint(0, {10, 10, 50, 50}, 1, 2, 3);
    EXPECT_FALSE(grab(0, changed->sequence));
}

// A released image's buffer takes the next image whole (nothing of the old picture shows
// through); after a stop, images released late do not reach the next capture.
TEST_F(CaptureTest, ReleasedImagesAreReusedWhole) {
    desktop->pointer_visible = false;
    auto first = grab();
    ASSERT_TRUE(first && first->pool);
    const std::uint8_t* buffer = first->pixels.data();
    first->pool->give(std::move(first->pixels));
    desktop->paint(0, {0, 0, 1920, 1080}, 1, 2, 3);
    const auto second = grab(0, first->sequence);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->pixels.data(), buffer);
    const auto& src = desktop->monitors[0].bgra;
    EXPECT_EQ(second->pixels, capture::bgra_to_rgba(src.data(), src.size(), 1920 * 4, 1920, 1080));

    auto held = grab();
    ASSERT_TRUE(held);
    capturer->stop();
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    const std::uint8_t* late = held->pixels.data();
    held->pool->give(std::move(held->pixels));
    const auto after = grab();
    ASSERT_TRUE(after);
    EXPECT_NE(after->pool, held->pool);
    EXPECT_NE(after->pixels.data(), late);
}

// The pointer drawn into the published image gives the bytes of drawing it onto the desktop
// and converting that.
TEST_F(CaptureTest, DrawnPointerMatchesDrawingOnTheDesktop) {
    add_pointer();
    // Half transparent over a varied desktop: the blend itself is checked, not only its colour.
    for (std::size_t i = 3; i < desktop->cursor_shapes[1].color.size(); i += 4) desktop->cursor_shapes[1].color[i] = 128;
    for (std::size_t i = 0; i < desktop->monitors[0].bgra.size(); ++i)
        desktop->monitors[0].bgra[i] = static_cast<std::uint8_t>(i * 7 + i / 4096);
    const auto frame = grab();
    ASSERT_TRUE(frame);
    std::vector<std::uint8_t> surface = desktop->monitors[0].bgra;
    for (std::size_t i = 3; i < surface.size(); i += 4) surface[i] = 255;
    const auto system = sim::new_capture_system(desktop);
    const auto spot = system->cursor_spot(desktop->monitors[0].record);
    ASSERT_TRUE(spot);
    const auto image = system->cursor_image(*spot);
    ASSERT_TRUE(image);
    draw_cursor(surface, OutputSize{1920, 1080}, desktop->monitors[0].record, *spot, *image);
    EXPECT_EQ(frame->pixels, capture::bgra_to_rgba(surface.data(), surface.size(), 1920 * 4, 1920, 1080));
}

TEST_F(CaptureTest, PointerMovesCountOnlyWhenDrawn) {
    add_pointer();
    const auto first = grab();
    ASSERT_TRUE(first);
    // The red pointer is drawn with its hot spot at (100, 100).
    const std::size_t at = (100 * 1920 + 100) * 4;
    EXPECT_EQ(first->pixels[at], 255);
    EXPECT_EQ(first->pixels[at + 1], 0);
    desktop->pointer_x = 300;
    const auto moved = grab(0, first->sequence);
    ASSERT_TRUE(moved);
    EXPECT_NE(moved->pixels[at], 255);
    EXPECT_TRUE(capturer->set_draw_cursor(false));
    EXPECT_FALSE(capturer->set_draw_cursor(false));
    const auto plain = grab(0, moved->sequence);  // the pointer leaves the image: new number
    ASSERT_TRUE(plain);
    desktop->pointer_x = 500;
    EXPECT_FALSE(grab(0, plain->sequence));
}

// Fast-path failures fall back to the slow grab for the call and retry after 0.5 s or 5 s.
TEST_F(CaptureTest, RetryDelaysOfTheFastPath) {
    desktop->pointer_visible = false;
    struct Case {
        SimFault fault;
        std::int64_t retry_ms;   // after this the fast path is tried again
        bool new_device;         // the retry needs a new device
    };
    const Case cases[] = {
        {SimFault::DeviceSetup, 5000, true},
        {SimFault::AccessDenied, 500, false},
        {SimFault::NotCurrentlyAvailable, 500, false},
        {SimFault::SessionDisconnected, 500, false},
        {SimFault::DuplicationOther, 5000, true},
        {SimFault::AcquireOther, 500, true},
        {SimFault::CopyFailed, 5000, true},
        {SimFault::ReadBackFailed, 500, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        SetUp();
        desktop->pointer_visible = false;
        fault(c.fault);
        const auto fallback = grab();
        ASSERT_TRUE(fallback);
        EXPECT_EQ(desktop->fallback_grabs, 1u);
        const auto devices = desktop->devices_created;
        const auto duplications = desktop->duplications_created;
        advance(c.retry_ms - 1);
        ASSERT_TRUE(grab());
        EXPECT_EQ(desktop->fallback_grabs, 2u);
        EXPECT_EQ(desktop->duplications_created, duplications);
        advance(1);
        const auto fast = grab();
        ASSERT_TRUE(fast);
        EXPECT_EQ(desktop->fallback_grabs, 2u);
        EXPECT_EQ(desktop->devices_created, devices + (c.new_device ? 1 : 0));
        EXPECT_EQ(desktop->duplications_created, duplications + 1);
        // Every image is new, fall-back or not.
        EXPECT_GT(fast->sequence, fallback->sequence);
    }
}

TEST_F(CaptureTest, LostDuplicationIsRemadeAtTheNextCall) {
    desktop->pointer_visible = false;
    ASSERT_TRUE(grab());
    fault(SimFault::AccessLost);
    ASSERT_TRUE(grab());
    EXPECT_EQ(desktop->fallback_grabs, 1u);
    ASSERT_TRUE(grab());
    EXPECT_EQ(desktop->fallback_grabs, 1u);
    EXPECT_EQ(desktop->duplications_created, 2u);
    EXPECT_EQ(desktop->devices_created, 1u);
}

TEST_F(CaptureTest, SlowGrabFailureIsReported) {
    desktop->fast_path_available = false;
    desktop->fallback_fails = true;
    const auto r = capturer->capture_frame(0, std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "échec de la capture : capture GDI impossible");
}

TEST_F(CaptureTest, SharedImagesCarryChangedRectangles) {
    capturer->set_gpu_preferred(true);
    // Drawing the pointer needs CPU images.
    auto frame = grab();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->gpu);
    capturer->set_draw_cursor(false);
    frame = grab();
    ASSERT_TRUE(frame && frame->gpu);
    EXPECT_TRUE(frame->pixels.empty());
    EXPECT_FALSE(frame->gpu->dirty);  // the first shared image stands whole
    EXPECT_EQ(frame->gpu->texture->width, 1920u);
    EXPECT_EQ(frame->gpu->texture->bgra, desktop->monitors[0].bgra);
    const std::uint64_t first = frame->sequence;

    desktop->paint(0, {100, 200, 30, 40}, 9, 9, 9);
    auto next = grab(0, first);
    ASSERT_TRUE(next && next->gpu && next->gpu->dirty);
    EXPECT_EQ(*next->gpu->dirty, (std::vector<Rect>{{100, 200, 30, 40}}));
    // The earlier image is still held by the caller: the new one is another texture.
    EXPECT_NE(next->gpu->texture, frame->gpu->texture);
    EXPECT_EQ(frame->gpu->texture->bgra[(200 * 1920 + 100) * 4], desktop->pattern(1920, 1080, 1)[(200 * 1920 + 100) * 4]);
    EXPECT_FALSE(grab(0, next->sequence));
    // Relative to an image the caller does not hold, no list: the whole image.
    desktop->paint(0, {0, 0, 4, 4}, 1, 1, 1);
    auto third = grab(0, 12345);
    ASSERT_TRUE(third && third->gpu);
    EXPECT_FALSE(third->gpu->dirty);

    // Scaled output grows each rectangle by a pixel.
    ASSERT_TRUE(capturer->set_limits(960, 30).ok());
    desktop->paint(0, {100, 200, 30, 40}, 5, 5, 5);
    const auto fourth_known = third->sequence;
    auto scaled = grab(0, fourth_known);
    ASSERT_TRUE(scaled && scaled->gpu && scaled->gpu->dirty);
    EXPECT_EQ(scaled->width, 960u);
    EXPECT_EQ(*scaled->gpu->dirty, (std::vector<Rect>{{49, 99, 17, 22}}));
}

TEST_F(CaptureTest, TexturePoolReusesOnlyFreeTextures) {
    capturer->set_gpu_preferred(true);
    capturer->set_draw_cursor(false);
    std::vector<std::shared_ptr<PooledTexture>> held;
    std::optional<std::uint64_t> known;
    for (int i = 0; i < 10; ++i) {
        desktop->paint(0, {0, 0, 1, 1}, static_cast<std::uint8_t>(i), 0, 0);
        auto f = grab(0, known);
        ASSERT_TRUE(f && f->gpu);
        known = f->sequence;
        for (const auto& t : held) EXPECT_NE(t, f->gpu->texture);
        held.push_back(f->gpu->texture);
    }
    const PooledTexture* last = held.back().get();
    held.clear();
    desktop->paint(0, {0, 0, 1, 1}, 77, 0, 0);
    auto f = grab(0, known);
    ASSERT_TRUE(f && f->gpu);
    // Freed textures come back from the pool (the latest one was never pooled: pool of 8).
    EXPECT_NE(f->gpu->texture.get(), last);
    EXPECT_EQ(f->gpu->texture->bgra[0], 77);
}

TEST_F(CaptureTest, EnvironmentCanForbidSharedImages) {
    for (const char* value : {"0", "00", "false"}) {
        SetUp();
        setenv("ZANUR_CAPTURE_GPU", value, 1);
        capturer->set_gpu_preferred(true);
        capturer->set_draw_cursor(false);
        const auto frame = grab();
        ASSERT_TRUE(frame);
        EXPECT_EQ(frame->gpu.has_value(), std::string(value) != "0") << value;
    }
    unsetenv("ZANUR_CAPTURE_GPU");
}

TEST_F(CaptureTest, RotatedMonitorDeliversUprightCpuImages) {
    // A portrait monitor whose desktop image arrives turned a quarter: 1920×1080 texture.
    sim::SimMonitor portrait;
    portrait.record = {0, 0, 1080, 1920, 0x30003, "portrait", true};
    portrait.rotation = 1;
    portrait.bgra = sim::SimDesktop::pattern(1920, 1080, 5);
    desktop->monitors = {portrait};
    desktop->pointer_visible = false;
    capturer->set_gpu_preferred(true);
    capturer->set_draw_cursor(false);
    const auto frame = grab();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->gpu);
    EXPECT_EQ(frame->width, 1080u);
    EXPECT_EQ(frame->height, 1920u);
    // Upright (0, 0) is the texture's bottom-left pixel at a quarter turn.
    const std::uint8_t* src = &portrait.bgra[(1079 * 1920 + 0) * 4];
    EXPECT_EQ(frame->pixels[0], src[2]);
    EXPECT_EQ(frame->pixels[1], src[1]);
    EXPECT_EQ(frame->pixels[2], src[0]);
}

TEST_F(CaptureTest, ChangedMonitorOrDesktopRebuildsTheState) {
    desktop->pointer_visible = false;
    ASSERT_TRUE(grab());
    EXPECT_EQ(desktop->devices_created, 1u);
    // A new primary: index 0 is another monitor now.
    sim::SimMonitor other;
    other.record = {-1280, 0, 0, 1024, 0x40004, "other", true};
    other.bgra = sim::SimDesktop::pattern(1280, 1024, 3);
    desktop->monitors[0].record.primary = false;
    desktop->monitors.push_back(other);
    const auto frame = grab();
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, 1280u);
    EXPECT_EQ(desktop->devices_created, 2u);
    ASSERT_TRUE(grab());
    EXPECT_EQ(desktop->devices_created, 2u);
    // The secure desktop takes input: every state goes.
    desktop->input_desktop = "Winlogon";
    ASSERT_TRUE(grab());
    EXPECT_EQ(desktop->devices_created, 3u);
}

}  // namespace
}  // namespace zanur::capture
