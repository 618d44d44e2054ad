// The X11 backend against a private Xvfb, checked from outside: the test window, xdotool,
// ImageMagick's import and setxkbmap.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/backend.hpp"
#include "codec/frame_delta.hpp"
#include "fixtures/x_server.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>

#include <algorithm>

namespace zanur::platform {
namespace {

using xtest::RecordedEvent;
using xtest::TestWindow;
using xtest::Xvfb;

// A pattern no two neighbouring pixels share, in B, G, R, X order.
std::vector<std::uint8_t> pattern(int w, int h) {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* px = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            px[0] = static_cast<std::uint8_t>(x * 7 + y);
            px[1] = static_cast<std::uint8_t>(y * 3 + 11);
            px[2] = static_cast<std::uint8_t>((x ^ y) * 5);
            px[3] = 0;
        }
    return p;
}

std::shared_ptr<Backend> open_x11(const Xvfb& server) {
    BackendOptions options;
    options.display = server.display();
    auto backend = open_backend(options);
    EXPECT_TRUE(backend.ok());
    return backend.ok() ? *backend : nullptr;
}

// The window area of an RGBA frame equals the painted pattern.
void expect_pattern(const capture::CapturedFrame& frame, int wx, int wy, int w, int h) {
    const auto p = pattern(w, h);
    int mismatches = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* f = &frame.pixels[(static_cast<std::size_t>(wy + y) * frame.width + wx + x) * 4];
            const std::uint8_t* s = &p[(static_cast<std::size_t>(y) * w + x) * 4];
            if (f[0] != s[2] || f[1] != s[1] || f[2] != s[0] || f[3] != 255) ++mismatches;
        }
    EXPECT_EQ(mismatches, 0);
}

TEST(X11Capture, KnownPatternIsPixelExactAndMatchesImport) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 100, 50, 320, 200);
    window.paint(pattern(320, 200));
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    ASSERT_TRUE(capturer);
    capturer->set_draw_cursor(false);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    auto frame = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(frame.ok()) << frame.error().text();
    ASSERT_TRUE(frame->has_value());
    const capture::CapturedFrame& f = **frame;
    ASSERT_EQ(f.width, 1920u);
    ASSERT_EQ(f.height, 1080u);
    expect_pattern(f, 100, 50, 320, 200);

    // ImageMagick reads the same root window: every pixel agrees.
    int status = 0;
    const std::string rgb =
        xtest::run_tool(server.display(), {"import", "-window", "root", "-depth", "8", "rgb:-"}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(rgb.size(), 1920u * 1080 * 3);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 1920u * 1080; ++i)
        for (int k = 0; k < 3; ++k)
            if (static_cast<std::uint8_t>(rgb[i * 3 + k]) != f.pixels[i * 4 + k]) ++differing;
    EXPECT_EQ(differing, 0u);
}

TEST(X11Capture, UnchangedScreenAndMovedWindow) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 100, 100, 200, 150);
    window.paint(pattern(200, 150));
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    capturer->set_draw_cursor(false);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    auto first = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(first.ok() && first->has_value());
    const std::uint64_t seq = (*first)->sequence;
    auto again = capturer->capture_frame(0, seq);
    ASSERT_TRUE(again.ok());
    EXPECT_FALSE(again->has_value()) << "an unchanged screen reports no new image";

    // Shared images carry the changed rectangles relative to the caller's image.
    capturer->set_gpu_preferred(true);
    auto shared = capturer->capture_frame(0, seq);
    ASSERT_TRUE(shared.ok() && shared->has_value() && (*shared)->gpu);
    const std::uint64_t shared_seq = (*shared)->sequence;
    window.move(700, 400);
    // The server reports the move as damage; wait for the capture to see it.
    std::optional<capture::CapturedFrame> moved;
    for (int i = 0; i < 50 && !moved; ++i) {
        auto r = capturer->capture_frame(0, shared_seq);
        ASSERT_TRUE(r.ok());
        if (r->has_value()) moved = std::move(**r);
    }
    ASSERT_TRUE(moved && moved->gpu && moved->gpu->dirty);
    auto covered = [&](int x, int y) {
        return std::any_of(moved->gpu->dirty->begin(), moved->gpu->dirty->end(), [&](const capture::Rect& r) {
            return x >= int(r.x) && x < int(r.x + r.w) && y >= int(r.y) && y < int(r.y + r.h);
        });
    };
    for (int y = 0; y < 150; y += 7)
        for (int x = 0; x < 200; x += 7) {
            ASSERT_TRUE(covered(700 + x, 400 + y)) << "new place " << x << "," << y;
            ASSERT_TRUE(covered(100 + x, 100 + y)) << "old place " << x << "," << y;
        }
    // The shared image shows the window at its new place.
    const auto& tex = *moved->gpu->texture;
    const auto p = pattern(200, 150);
    EXPECT_EQ(tex.bgra[(std::size_t{400} * 1920 + 700) * 4], p[0]);
    EXPECT_EQ(tex.bgra[(std::size_t{420} * 1920 + 730) * 4 + 1], p[(20 * 200 + 30) * 4 + 1]);
}

// Drawing that leaves every byte as it was keeps the image's sequence; a change of a single
// pixel's lowest green bit makes a new image that shows it.
TEST(X11Capture, RepaintWithTheSameBytesIsNoNewImageButOnePixelIs) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 100, 100, 200, 150);
    auto p = pattern(200, 150);
    window.paint(p);
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    capturer->set_draw_cursor(false);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    auto first = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(first.ok() && first->has_value());
    const std::uint64_t seq = (*first)->sequence;
    // Gives the server time to report the drawing as damage and the capture to read it.
    auto next_image = [&](std::uint64_t known) {
        std::optional<capture::CapturedFrame> got;
        for (int i = 0; i < 20 && !got; ++i) {
            auto r = capturer->capture_frame(0, known);
            EXPECT_TRUE(r.ok());
            if (r.ok() && r->has_value()) got = std::move(**r);
            else std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return got;
    };

    window.paint(p);
    EXPECT_FALSE(next_image(seq)) << "the same bytes again are no new image";

    const std::size_t at = (std::size_t{77} * 200 + 133) * 4;
    p[at + 1] = static_cast<std::uint8_t>(p[at + 1] ^ 0x01);  // green's lowest bit
    window.paint(p);
    auto changed = next_image(seq);
    ASSERT_TRUE(changed);
    EXPECT_NE(changed->sequence, seq);
    const std::uint8_t* px = &changed->pixels[(std::size_t{100 + 77} * changed->width + 100 + 133) * 4];
    EXPECT_EQ(px[1], p[at + 1]);
    EXPECT_EQ(px[3], 255);
}

// The whole screen as the server has it now, as opaque RGBA.
std::vector<std::uint8_t> screen_now(const Xvfb& server) {
    Display* dpy = XOpenDisplay(server.display().c_str());
    if (!dpy) return {};
    XImage* image = XGetImage(dpy, DefaultRootWindow(dpy), 0, 0, 1920, 1080, AllPlanes, ZPixmap);
    std::vector<std::uint8_t> rgba;
    if (image) {
        rgba.resize(std::size_t{1920} * 1080 * 4);
        for (std::size_t y = 0; y < 1080; ++y)
            for (std::size_t x = 0; x < 1920; ++x) {
                const auto* s = reinterpret_cast<const std::uint8_t*>(image->data) + y * image->bytes_per_line + x * 4;
                std::uint8_t* d = &rgba[(y * 1920 + x) * 4];
                d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = 255;
            }
        XDestroyImage(image);
    }
    XCloseDisplay(dpy);
    return rgba;
}

// Changes in one place and then another, each damaging only its own area, while the images go back
// to the capture's pool and come round again: every image published equals the screen, and the
// tile digests it carries are the tile codec's of its pixels.
TEST(X11Capture, EveryImageEqualsTheScreenAndCarriesItsTileDigests) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 100, 100, 200, 150);
    TestWindow band(server.display(), 0, 900, 1920, 40);
    auto p = pattern(200, 150);
    window.paint(p);
    band.paint(pattern(1920, 40));
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    capturer->set_draw_cursor(false);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    auto first = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(first.ok() && first->has_value());
    std::optional<capture::CapturedFrame> latest = std::move(**first);
    auto check = [&](const char* step) {
        ASSERT_TRUE(latest->tile_digests) << step;
        EXPECT_EQ(*latest->tile_digests, codec::tile_digests(latest->pixels, latest->width, latest->height)) << step;
        EXPECT_TRUE(latest->pixels == screen_now(server)) << step;
    };
    check("first");
    auto next_image = [&]() {
        const std::uint64_t known = latest->sequence;
        for (int i = 0; i < 100; ++i) {
            auto r = capturer->capture_frame(0, known);
            ASSERT_TRUE(r.ok());
            if (r->has_value()) {
                // The image it replaces goes back to the pool, for a later image to reuse.
                if (latest->pool) latest->pool->give(std::move(latest->pixels), latest->holds);
                latest = std::move(**r);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "no new image";
    };
    // Thin strips far apart: repainted together they damage more separate row spans than one
    // look reads one by one.
    std::vector<std::unique_ptr<TestWindow>> strips;
    for (int k = 0; k < 6; ++k) strips.push_back(std::make_unique<TestWindow>(server.display(), 1500, 60 + 170 * k, 80, 6));
    const auto strip_colour = [](int step) { return std::vector<std::uint8_t>(std::size_t{80} * 6 * 4, static_cast<std::uint8_t>(step * 17)); };
    for (auto& strip : strips) strip->paint(strip_colour(0));
    for (int step = 0; step < 10; ++step) {
        const char* what = "";
        switch (step % 5) {
            case 0:
                for (std::size_t i = 0; i < p.size(); i += 4) p[i] = static_cast<std::uint8_t>(p[i] + 40);
                window.paint(p);
                what = "repainted window";
                break;
            case 1:
                window.move(300 + 150 * step, 200 + 40 * step);
                what = "moved window";
                break;
            case 2:
                band.paint(std::vector<std::uint8_t>(std::size_t{1920} * 40 * 4, static_cast<std::uint8_t>(step * 30)));
                what = "repainted band";
                break;
            case 3:
                // Two row spans far apart in one look.
                for (std::size_t i = 0; i < p.size(); i += 4) p[i + 1] = static_cast<std::uint8_t>(p[i + 1] + 40);
                window.paint(p);
                band.paint(std::vector<std::uint8_t>(std::size_t{1920} * 40 * 4, static_cast<std::uint8_t>(step * 11)));
                what = "window and band";
                break;
            case 4:
                for (auto& strip : strips) strip->paint(strip_colour(step));
                what = "strips";
                break;
        }
        // Painting and moving return once the server has done them (XSync): all of it is in the
        // damage region the look fetches, and a look that comes before the notification finds
        // no news and looks again.
        next_image();
        check(what);
    }
}

// The pointer drawn on an image does not stay behind in its buffer: after the pointer moved, the
// next image shows the screen where it was, and its digests include the pointer where it is.
TEST(X11Capture, DrawnPointerLeavesNothingBehindInReusedImages) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 0, 0, 400, 300);
    window.paint(pattern(400, 300));
    Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(other);
    auto warp = [&](int x, int y) {
        XWarpPointer(other, None, DefaultRootWindow(other), 0, 0, 0, 0, x, y);
        XSync(other, False);
    };
    warp(50, 50);
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    capturer->set_draw_cursor(true);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    std::optional<capture::CapturedFrame> latest;
    for (int x : {50, 250, 120, 330}) {
        warp(x, 150);
        std::optional<std::uint64_t> known;
        if (latest) known = latest->sequence;
        auto r = capturer->capture_frame(0, known);
        ASSERT_TRUE(r.ok() && r->has_value()) << "a moved pointer makes a new image";
        if (latest && latest->pool) latest->pool->give(std::move(latest->pixels), latest->holds);
        latest = std::move(**r);
        ASSERT_TRUE(latest->tile_digests);
        EXPECT_EQ(*latest->tile_digests, codec::tile_digests(latest->pixels, latest->width, latest->height));
        // Away from the pointer (a box of 100 pixels around it) the image is the screen.
        const auto screen = screen_now(server);
        std::size_t differing = 0;
        for (std::size_t y = 0; y < 300; ++y)
            for (std::size_t px = 0; px < 400; ++px) {
                if (std::abs(int(px) - x) < 100 && std::abs(int(y) - 150) < 100) continue;
                const std::size_t at = (y * 1920 + px) * 4;
                if (!std::equal(&screen[at], &screen[at] + 4, &latest->pixels[at])) ++differing;
            }
        EXPECT_EQ(differing, 0u) << "pointer at " << x;
    }
    XCloseDisplay(other);
}

TEST(X11Capture, SlowPathWithoutSharedMemoryAndScaledOutput) {
    Xvfb server(1280, 720, {"-extension", "MIT-SHM"});
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 10, 20, 64, 48);
    window.paint(pattern(64, 48));
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    capturer->set_draw_cursor(false);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    auto frame = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(frame.ok() && frame->has_value()) << (frame.ok() ? "" : frame.error().text());
    expect_pattern(**frame, 10, 20, 64, 48);
    // Slow images are always new.
    auto next = capturer->capture_frame(0, (*frame)->sequence);
    ASSERT_TRUE(next.ok() && next->has_value());
    EXPECT_GT((*next)->sequence, (*frame)->sequence);

    ASSERT_TRUE(capturer->set_limits(640, 30).ok());
    auto half = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(half.ok() && half->has_value());
    EXPECT_EQ((*half)->width, 640u);
    EXPECT_EQ((*half)->height, 360u);
}

// Splits the 1920-pixel screen into monitors of 800 and 1120 pixels; false when xrandr fails.
bool set_two_monitors(const Xvfb& server) {
    int status = 0;
    xtest::run_tool(server.display(), {"xrandr", "--setmonitor", "left", "800/200x1080/300+0+0", "none"}, &status);
    if (status != 0) return false;
    xtest::run_tool(server.display(), {"xrandr", "--setmonitor", "right", "1120/300x1080/300+800+0", "none"},
                    &status);
    return status == 0;
}

TEST(X11Screens, MonitorsFromRandR) {
    Xvfb server(1920, 1080);
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(set_two_monitors(server));
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    const auto screens = capturer->screens();
    ASSERT_TRUE(screens.ok());
    ASSERT_GE(screens->size(), 2u);
    bool saw_right = false;
    for (const display::ScreenInfo& s : *screens)
        if (s.x == 800) {
            saw_right = true;
            EXPECT_EQ(s.pw, 1120u);
            EXPECT_EQ(s.ph, 1080u);
        }
    EXPECT_TRUE(saw_right);
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    for (std::size_t i = 0; i < screens->size(); ++i) {
        auto f = capturer->capture_frame(i, std::nullopt);
        ASSERT_TRUE(f.ok() && f->has_value());
        EXPECT_EQ((*f)->width, (*screens)[i].pw);
    }
}

// The layout is read again only when the server announces a change: a monitor set while the
// capturer runs must still show up, and the capture of the old whole screen must follow it.
TEST(X11Screens, LayoutChangeWhileCapturing) {
    Xvfb server(1920, 1080);
    ASSERT_TRUE(server.ok());
    auto backend = open_x11(server);
    auto capturer = backend->new_capturer();
    ASSERT_TRUE(capturer->start(65536, 30).ok());
    auto whole = capturer->capture_frame(0, std::nullopt);
    ASSERT_TRUE(whole.ok() && whole->has_value());
    EXPECT_EQ((*whole)->width, 1920u);
    ASSERT_TRUE(set_two_monitors(server));
    // The notices travel on the capturer's connection: keep capturing until they have come in.
    std::size_t seen = 0;
    for (int i = 0; i < 200 && seen < 2; ++i) {
        (void)capturer->capture_frame(0, std::nullopt);
        auto screens = capturer->screens();
        ASSERT_TRUE(screens.ok());
        seen = screens->size();
        if (seen < 2) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(seen, 2u);
    const auto screens = capturer->screens();
    ASSERT_TRUE(screens.ok());
    for (std::size_t i = 0; i < screens->size(); ++i) {
        auto f = capturer->capture_frame(i, std::nullopt);
        ASSERT_TRUE(f.ok() && f->has_value());
        EXPECT_EQ((*f)->width, (*screens)[i].pw);
    }
}

class X11InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        window = std::make_unique<TestWindow>(server.display(), 0, 0, 800, 600);
        backend = open_x11(server);
        injector = backend->new_injector();
        ASSERT_TRUE(injector);
    }
    std::pair<int, int> pointer_from_xdotool() {
        const std::string out = xtest::run_tool(server.display(), {"xdotool", "getmouselocation"});
        int x = -1, y = -1;
        std::sscanf(out.c_str(), "x:%d y:%d", &x, &y);
        return {x, y};
    }
    void key(std::uint64_t id) {
        ASSERT_TRUE(injector->key(id, true).ok());
        ASSERT_TRUE(injector->key(id, false).ok());
    }
    bool wait_typed(const std::string& want) {
        return window->wait_for([&](const auto&) { return window->typed() == want; });
    }

    Xvfb server;
    std::unique_ptr<TestWindow> window;
    std::shared_ptr<Backend> backend;
    std::unique_ptr<input::InputInjector> injector;
};

TEST_F(X11InputTest, PointerLandsWhereXdotoolSaysAndButtonsArrive) {
    ASSERT_TRUE(injector->move_pointer({0.5, 0.25, 0, input::PointerAction::Move, input::MouseButton::Left}).ok());
    EXPECT_EQ(pointer_from_xdotool(), std::make_pair(960, 270));
    ASSERT_TRUE(injector->move_pointer({1, 1, 0, input::PointerAction::Move, input::MouseButton::Left}).ok());
    EXPECT_EQ(pointer_from_xdotool(), std::make_pair(1919, 1079));
    const auto screen_missing = injector->move_pointer({0, 0, 1, input::PointerAction::Move, input::MouseButton::Left});
    EXPECT_FALSE(screen_missing.ok());

    // Inside the window: x = 200/1919, y = 100/1079 of the screen.
    const double fx = 200.0 / 1919, fy = 100.0 / 1079;
    for (auto button : {input::MouseButton::Left, input::MouseButton::Middle, input::MouseButton::Right}) {
        ASSERT_TRUE(injector->move_pointer({fx, fy, 0, input::PointerAction::Down, button}).ok());
        ASSERT_TRUE(injector->move_pointer({fx, fy, 0, input::PointerAction::Up, button}).ok());
    }
    ASSERT_TRUE(injector->scroll(0, 40).ok());   // one notch down
    ASSERT_TRUE(injector->scroll(0, -40).ok());  // one notch up
    ASSERT_TRUE(injector->scroll(40, 0).ok());   // one notch right
    ASSERT_TRUE(injector->scroll(0, 20).ok());   // half a notch: nothing yet
    ASSERT_TRUE(injector->scroll(0, 20).ok());   // the other half: a notch down
    const std::vector<unsigned> want = {1, 2, 3, 5, 4, 7, 5};
    auto presses = [](const std::vector<RecordedEvent>& ev) {
        std::vector<unsigned> out;
        for (const auto& e : ev)
            if (e.type == ButtonPress) out.push_back(e.button);
        return out;
    };
    ASSERT_TRUE(window->wait_for([&](const auto& ev) { return presses(ev).size() >= want.size(); }));
    EXPECT_EQ(presses(window->events()), want);
    for (const auto& e : window->events())
        if (e.type == ButtonPress) {
            EXPECT_EQ(e.x, 200);
            EXPECT_EQ(e.y, 100);
        }
    // Held buttons are let go when control ends.
    ASSERT_TRUE(injector->move_pointer({fx, fy, 0, input::PointerAction::Down, input::MouseButton::Right}).ok());
    injector->release_all();
    ASSERT_TRUE(window->wait_for([](const auto& ev) {
        return std::any_of(ev.begin(), ev.end(),
                           [](const RecordedEvent& e) { return e.type == ButtonRelease && e.button == 3; });
    }));
}

TEST_F(X11InputTest, KeysAndTextReachTheFocusedWindow) {
    window->focus();
    for (std::uint64_t id : {std::uint64_t{'H'}, std::uint64_t{'i'}, std::uint64_t{'!'}, std::uint64_t{' '},
                             std::uint64_t{'{'}, std::uint64_t{'7'}})
        key(id);
    EXPECT_TRUE(wait_typed("Hi! {7")) << window->typed();
    window->clear();
    // Characters the layout lacks go through a borrowed key code.
    ASSERT_TRUE(injector->type_text("é€😀ab").ok());
    EXPECT_TRUE(wait_typed("é€😀ab")) << window->typed();
    window->clear();
    key(0x20AC);
    key((1ull << 32) | 0xD);  // enter
    ASSERT_TRUE(window->wait_for([](const auto& ev) {
        return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) { return e.keysym == XK_Return; });
    }));
    EXPECT_EQ(window->typed().substr(0, 3), "€");
    // Held Shift lifts around a lower-case letter, and comes back afterwards.
    window->clear();
    const std::uint64_t shift_left = (2ull << 32) | 0x102;
    ASSERT_TRUE(injector->key(shift_left, true).ok());
    key('a');
    key('b' - 32);
    ASSERT_TRUE(injector->key(shift_left, false).ok());
    EXPECT_TRUE(wait_typed("aB")) << window->typed();
}

TEST_F(X11InputTest, GermanLayoutTypesItsOwnKeys) {
    int status = 0;
    xtest::run_tool(server.display(), {"setxkbmap", "de"}, &status);
    ASSERT_EQ(status, 0);
    window->focus();
    // The euro sign is AltGr+E on this layout, z and y trade places, ß has its own key.
    for (std::uint64_t id : {std::uint64_t{0x20AC}, std::uint64_t{'z'}, std::uint64_t{'y'}, std::uint64_t{0xDF},
                             std::uint64_t{'@'}, std::uint64_t{'Z'}})
        key(id);
    EXPECT_TRUE(wait_typed("€zyß@Z")) << window->typed();
}

TEST_F(X11InputTest, CursorSourceFollowsThePointer) {
    auto cursor = backend->new_cursor_source();
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(injector->move_pointer({0.25, 0.5, 0, input::PointerAction::Move, input::MouseButton::Left}).ok());
    const auto state = cursor->current_cursor(0);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->visible);
    EXPECT_EQ(state->x, 480);
    EXPECT_EQ(state->y, 540);
    EXPECT_EQ(state->monitor_w, 1920u);
    ASSERT_TRUE(state->shape);
    EXPECT_EQ(state->shape->size(), std::size_t{state->width} * state->height * 4);
    const auto again = cursor->current_cursor(state->current_id);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, state->id);
    EXPECT_FALSE(again->shape);
}

// Between two shape changes a look reads only the position: moves still show at once, and a
// new shape (announced by the server) shows with a new id and its image.
TEST_F(X11InputTest, CursorSourceSeesMovesAndShapeChanges) {
    auto cursor = backend->new_cursor_source();
    ASSERT_TRUE(cursor);
    ASSERT_TRUE(injector->move_pointer({0.25, 0.5, 0, input::PointerAction::Move, input::MouseButton::Left}).ok());
    const auto first = cursor->current_cursor(0);
    ASSERT_TRUE(first && first->shape);

    ASSERT_TRUE(injector->move_pointer({0.125, 0.25, 0, input::PointerAction::Move, input::MouseButton::Left}).ok());
    const auto moved = cursor->current_cursor(first->current_id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->x, 240);
    EXPECT_EQ(moved->y, 270);
    EXPECT_EQ(moved->current_id, first->current_id);

    // Another client gives the window under the pointer a shape of its own.
    Display* other = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(other);
    const Cursor watch = XCreateFontCursor(other, XC_watch);
    XDefineCursor(other, window->id(), watch);
    XSync(other, False);
    std::optional<capture::CursorState> reshaped;
    for (int i = 0; i < 100 && !reshaped; ++i) {
        auto now = cursor->current_cursor(first->current_id);
        if (now && now->current_id != first->current_id) reshaped = std::move(now);
        else std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(reshaped) << "the new shape never showed";
    EXPECT_TRUE(reshaped->shape);
    EXPECT_EQ(reshaped->x, 240);

    ASSERT_TRUE(injector->move_pointer({0.25, 0.5, 0, input::PointerAction::Move, input::MouseButton::Left}).ok());
    const auto back = cursor->current_cursor(reshaped->current_id);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->x, 480);
    EXPECT_EQ(back->current_id, reshaped->current_id);
    XFreeCursor(other, watch);
    XCloseDisplay(other);
}

}  // namespace
}  // namespace zanur::platform
