// The clipboard, overlay, shield and blocker of the X11 backend against a private Xvfb,
// checked from outside with xclip, ImageMagick's import and xdotool.
#include <gtest/gtest.h>

#include "local_test_support.hpp"
#include "platform/backend.hpp"
#include "platform/overlay/raster.hpp"
#include "xorg_dummy_support.hpp"
#include "fixtures/x_server.hpp"

#include <X11/Xatom.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <thread>

namespace zanur::platform {
namespace {

using testing::eventually;
using xtest::RecordedEvent;
using xtest::TestWindow;
using xtest::Xvfb;

std::shared_ptr<Backend> open_x11(const Xvfb& server) {
    BackendOptions options;
    options.display = server.display();
    auto backend = open_backend(options);
    EXPECT_TRUE(backend.ok());
    return backend.ok() ? *backend : nullptr;
}

// A file under the build tree that the outside tools read.
std::string write_temp(const std::string& name, const std::string& bytes) {
    const std::string path = std::string(ZANUR_BINARY_DIR) + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// xclip takes the selection and stays in the background to serve it; its output is closed so
// that the shell returns at once.
void xclip_in(const Xvfb& server, const std::string& file, const std::string& target = "UTF8_STRING") {
    int status = 0;
    xtest::run_tool(server.display(),
                    {"sh", "-c", "xclip -selection clipboard -t '" + target + "' -i '" + file + "' >/dev/null 2>&1"},
                    &status);
    ASSERT_EQ(status, 0);
}

std::string xclip_out(const Xvfb& server) {
    int status = 0;
    std::string out = xtest::run_tool(server.display(), {"xclip", "-selection", "clipboard", "-o"}, &status);
    EXPECT_EQ(status, 0);
    return out;
}

const std::string FRENCH = "Réunion à 9 h — café ☕ 😀\nligne 2";

TEST(X11Clipboard, RoundTripBothWays) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    auto backend = open_x11(server);
    auto clip = backend->new_clipboard();
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->get_text(), std::nullopt) << "nobody owns the clipboard yet";

    // Host to desktop: xclip reads what the host placed.
    ASSERT_TRUE(clip->set_text(FRENCH));
    EXPECT_EQ(xclip_out(server), FRENCH);
    EXPECT_EQ(clip->get_text(), (clipboard::ClipboardText{FRENCH, false}));

    // Desktop to host: what xclip placed, replacing ours.
    xclip_in(server, write_temp("clip-in.txt", "copié depuis le bureau"));
    ASSERT_TRUE(eventually([&] {
        auto t = clip->get_text();
        return t && t->text == "copié depuis le bureau";
    }));
    EXPECT_FALSE(clip->get_text()->sensitive);

    // Bytes that are not UTF-8 arrive replaced, and the text stops at a zero byte.
    xclip_in(server, write_temp("clip-bad.txt", std::string("a\xFF" "b\0tail", 8)));
    ASSERT_TRUE(eventually([&] {
        auto t = clip->get_text();
        return t && t->text == "a\xEF\xBF\xBD" "b";
    }));

    // The empty text is a text.
    ASSERT_TRUE(clip->set_text(""));
    EXPECT_EQ(xclip_out(server), "");
    EXPECT_EQ(clip->get_text(), (clipboard::ClipboardText{"", false}));
}

TEST(X11Clipboard, LargeTextsTravelInPiecesBothWays) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    auto backend = open_x11(server);
    auto clip = backend->new_clipboard();
    std::string big;
    for (int i = 0; big.size() < 3'000'000; ++i) big += "ligne " + std::to_string(i) + " — é\n";
    ASSERT_TRUE(clip->set_text(big));
    EXPECT_EQ(xclip_out(server), big);

    std::string other = big;
    std::reverse(other.begin(), other.end());
    std::replace(other.begin(), other.end(), '\x94', 'x');  // keep it valid UTF-8 after reversing
    std::replace(other.begin(), other.end(), '\x80', 'x');
    std::replace(other.begin(), other.end(), '\xE2', 'x');
    std::replace(other.begin(), other.end(), '\xC3', 'x');
    std::replace(other.begin(), other.end(), '\xA9', 'x');
    xclip_in(server, write_temp("clip-big.txt", other));
    ASSERT_TRUE(eventually([&] {
        auto t = clip->get_text();
        return t && t->text == other;
    }));
}

TEST(X11Clipboard, PicturesAreNotText) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    auto backend = open_x11(server);
    auto clip = backend->new_clipboard();
    ASSERT_TRUE(clip->set_text("avant"));
    xclip_in(server, write_temp("clip.png", std::string("\x89PNG\r\n\x1a\n", 8)), "image/png");
    // Once xclip owns the clipboard, there is no text on it.
    ASSERT_TRUE(eventually([&] { return !clip->get_text(); }));
}

// A password manager's selection: text plus the hint target, served until stopped.
class HintingOwner {
public:
    HintingOwner(const std::string& display, const std::string& text, const char* hint) : text_(text) {
        c_ = x11::Connection::open(display);
        Display* dpy = c_->display();
        window_ = XCreateSimpleWindow(dpy, c_->root(), 0, 0, 1, 1, 0, 0, 0);
        clipboard_ = XInternAtom(dpy, "CLIPBOARD", False);
        targets_ = XInternAtom(dpy, "TARGETS", False);
        utf8_ = XInternAtom(dpy, "UTF8_STRING", False);
        hint_ = XInternAtom(dpy, hint, False);
        XSetSelectionOwner(dpy, clipboard_, window_, CurrentTime);
        XSync(dpy, False);
        thread_ = std::thread([this] { serve(); });
    }
    ~HintingOwner() {
        stop_ = true;
        thread_.join();
    }

private:
    void serve() {
        Display* dpy = c_->display();
        while (!stop_) {
            while (XPending(dpy)) {
                XEvent e;
                XNextEvent(dpy, &e);
                if (e.type != SelectionRequest) continue;
                const XSelectionRequestEvent& r = e.xselectionrequest;
                XSelectionEvent reply{};
                reply.type = SelectionNotify;
                reply.requestor = r.requestor;
                reply.selection = r.selection;
                reply.target = r.target;
                reply.time = r.time;
                reply.property = r.property;
                if (r.target == targets_) {
                    const Atom offered[] = {targets_, utf8_, hint_};
                    XChangeProperty(dpy, r.requestor, r.property, XA_ATOM, 32, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(offered), 3);
                } else if (r.target == utf8_ || r.target == hint_) {
                    const std::string value = r.target == utf8_ ? text_ : "secret";
                    XChangeProperty(dpy, r.requestor, r.property, r.target, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(value.data()), int(value.size()));
                } else {
                    reply.property = None;
                }
                XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
                XFlush(dpy);
            }
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            poll(&p, 1, 20);
        }
    }

    std::unique_ptr<x11::Connection> c_;
    std::string text_;
    Window window_;
    Atom clipboard_, targets_, utf8_, hint_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(X11Clipboard, PasswordManagersMarkTheirText) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    auto backend = open_x11(server);
    auto clip = backend->new_clipboard();
    for (const char* hint : {"ExcludeClipboardContentFromMonitorProcessing", "x-kde-passwordManagerHint"}) {
        HintingOwner owner(server.display(), "hunter2", hint);
        EXPECT_EQ(clip->get_text(), (clipboard::ClipboardText{"hunter2", true})) << hint;
    }
    // An owner that never answers: the read gives up instead of hanging.
    auto c = x11::Connection::open(server.display());
    const Window silent = XCreateSimpleWindow(c->display(), c->root(), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(c->display(), XInternAtom(c->display(), "CLIPBOARD", False), silent, CurrentTime);
    XSync(c->display(), False);
    EXPECT_EQ(clip->get_text(), std::nullopt);
}

// RGB pixels of the whole screen, as ImageMagick reads it.
struct Screenshot {
    std::string rgb;
    int width = 1920;
    std::array<int, 3> at(int x, int y) const {
        const std::size_t i = (std::size_t(y) * width + x) * 3;
        return {std::uint8_t(rgb[i]), std::uint8_t(rgb[i + 1]), std::uint8_t(rgb[i + 2])};
    }
};

Screenshot screenshot(const Xvfb& server) {
    Screenshot s;
    s.rgb = xtest::run_tool(server.display(), {"import", "-window", "root", "-depth", "8", "rgb:-"});
    return s;
}

std::vector<std::uint8_t> solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    std::vector<std::uint8_t> px(std::size_t(w) * h * 4);
    for (std::size_t i = 0; i < px.size(); i += 4) {
        px[i] = b;
        px[i + 1] = g;
        px[i + 2] = r;
    }
    return px;
}

class X11OverlayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        int status = 0;
        xtest::run_tool(server.display(), {"xrandr", "--setmonitor", "left", "800/200x1080/300+0+0", "none"}, &status);
        ASSERT_EQ(status, 0);
        xtest::run_tool(server.display(), {"xrandr", "--setmonitor", "right", "1120/300x1080/300+800+0", "none"},
                        &status);
        ASSERT_EQ(status, 0);
        // Grey windows under both monitors' overlay areas.
        left = std::make_unique<TestWindow>(server.display(), 0, 0, 800, 600);
        left->paint(solid(800, 600, 90, 90, 90));
        right = std::make_unique<TestWindow>(server.display(), 800, 0, 1120, 600);
        right->paint(solid(1120, 600, 90, 90, 90));
        backend = open_x11(server);
        auto screens = backend->new_capturer()->screens();
        ASSERT_TRUE(screens.ok());
        for (const display::ScreenInfo& s : *screens)
            if (s.x == 800) right_index = s.index;
        ASSERT_NE(right_index, 99u);
    }

    std::unique_ptr<overlay::OverlayHandle> start(const char* capture_env) {
        overlay::OverlayOptions o;
        o.getenv = [capture_env](const char*) { return capture_env; };
        return backend->start_overlay(o);
    }

    Xvfb server;
    std::unique_ptr<TestWindow> left, right;
    std::shared_ptr<Backend> backend;
    std::uint32_t right_index = 99;
};

constexpr std::array<int, 3> GREY{90, 90, 90};
constexpr std::array<int, 3> POINTER_CENTRE{255, 255, 255};
constexpr std::array<int, 3> POINTER_DISC{255, 77, 77};  // premultiplied colour, shown as it is without a compositor
constexpr std::array<int, 3> HIGHLIGHT{69, 50, 15};

TEST_F(X11OverlayTest, PointerShowsOnTheRightMonitorAndClicksGoThrough) {
    auto overlay = start("1");  // X11 captures always see the overlay: the host must accept that
    ASSERT_TRUE(overlay);
    // The pointer at 560.5, 300.5 of the right monitor: desktop pixel (1360, 300).
    overlay::OverlayState state;
    ASSERT_TRUE(state.set_pointer(overlay::OverlayPointer{right_index, 560.5 / 1120, 300.5 / 1080}));
    ASSERT_TRUE(overlay->update(state));
    Screenshot shot;
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(server);
        return shot.rgb.size() == 1920u * 1080 * 3 && shot.at(1360, 300) == POINTER_CENTRE;
    })) << "the overlay never showed";
    EXPECT_EQ(shot.at(1364, 300), POINTER_DISC);
    EXPECT_EQ(shot.at(1360 + 30, 300), GREY) << "beyond the halo the window below shows";
    EXPECT_EQ(shot.at(560, 300), GREY) << "nothing on the left monitor";

    // A click on the pointer's centre reaches the window below.
    right->clear();
    int status = 0;
    xtest::run_tool(server.display(), {"xdotool", "mousemove", "1360", "300", "click", "1"}, &status);
    ASSERT_EQ(status, 0);
    EXPECT_TRUE(right->wait_for([](const std::vector<RecordedEvent>& ev) {
        return std::any_of(ev.begin(), ev.end(), [](const RecordedEvent& e) {
            return e.type == ButtonPress && e.button == 1 && e.x == 560 && e.y == 300;
        });
    }));

    // A stroke on the left monitor too; dropping the handle takes every window away.
    ASSERT_TRUE(state.push_stroke({1 - right_index, 0.0, 0.0, 0.5, 0.5, overlay::TOOL_HIGHLIGHT}));
    ASSERT_TRUE(overlay->update(state));
    ASSERT_TRUE(eventually([&] {
        shot = screenshot(server);
        return shot.rgb.size() == 1920u * 1080 * 3 && shot.at(100, 100) == HIGHLIGHT;
    }));
    EXPECT_EQ(shot.at(1360, 300), POINTER_CENTRE) << "the right monitor keeps its pointer";
    const std::string ids = xtest::run_tool(server.display(), {"xdotool", "search", "--class", "ZanurHostOverlay"});
    EXPECT_EQ(std::count(ids.begin(), ids.end(), '\n'), 2) << "one window per monitor in use";
    overlay.reset();
    EXPECT_EQ(xtest::run_tool(server.display(), {"xdotool", "search", "--class", "ZanurHostOverlay"}), "");
    shot = screenshot(server);
    EXPECT_NE(shot.at(100, 100), HIGHLIGHT);
    EXPECT_NE(shot.at(1360, 300), POINTER_CENTRE);
}

TEST(X11Overlay, ModeChangeRecreatesTheWindowAtTheNewSize) {
    // Xvfb cannot change modes; the dummy Xorg server can, and announces it.
    ptest::XorgDummy server;
    ASSERT_TRUE(server.ok());
    BackendOptions options;
    options.display = server.display();
    auto backend = open_backend(options);
    ASSERT_TRUE(backend.ok());
    overlay::OverlayOptions o;
    o.getenv = [](const char*) { return "1"; };
    auto overlay = (*backend)->start_overlay(o);
    ASSERT_TRUE(overlay);
    overlay::OverlayState state;
    ASSERT_TRUE(state.set_pointer(overlay::OverlayPointer{0, 0.5, 0.5}));
    ASSERT_TRUE(overlay->update(state));
    auto centre_is_white = [&](int width, int height) {
        const std::string rgb = xtest::run_tool(server.display(), {"import", "-window", "root", "-depth", "8", "rgb:-"});
        if (rgb.size() != std::size_t(width) * height * 3) return false;
        const std::size_t i = (std::size_t(height / 2) * width + width / 2) * 3;
        return std::uint8_t(rgb[i]) == 255 && std::uint8_t(rgb[i + 1]) == 255 && std::uint8_t(rgb[i + 2]) == 255;
    };
    ASSERT_TRUE(eventually([&] { return centre_is_white(1920, 1080); }));
    int status = 0;
    xtest::run_tool(server.display(), {"xrandr", "--output", ptest::XorgDummy::OUTPUT, "--mode", "1280x720_60"}, &status);
    ASSERT_EQ(status, 0);
    // Nothing but the display change redraws it: the pointer is now at the centre of 1280 × 720.
    EXPECT_TRUE(eventually([&] { return centre_is_white(1280, 720); }));
}

TEST_F(X11OverlayTest, WithoutConsentToBeCapturedTheOverlayStaysOff) {
    for (const char* env : {static_cast<const char*>(nullptr), "true"}) {
        auto overlay = start(env);
        ASSERT_TRUE(overlay);
        overlay::OverlayState state;
        ASSERT_TRUE(state.set_pointer(overlay::OverlayPointer{right_index, 0.5, 0.5}));
        ASSERT_TRUE(overlay->update(state));
        overlay.reset();  // joins the thread once the update is handled
        const std::string windows =
            xtest::run_tool(server.display(), {"xdotool", "search", "--class", "ZanurHostOverlay"});
        EXPECT_EQ(windows, "") << (env ? env : "unset");
    }
}

TEST(X11Shield, RefusedBecauseCapturesWouldShowIt) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    TestWindow window(server.display(), 0, 0, 400, 300);
    window.paint(solid(400, 300, 90, 90, 90));
    auto backend = open_x11(server);
    auto shield = backend->new_privacy_shield({});
    ASSERT_TRUE(shield);
    const auto before = screenshot(server);
    auto r = shield->show("Maintenance en cours — ne pas éteindre l'ordinateur",
                          "Ctrl + Alt + Échap : réafficher l'écran", true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "exclusion de la capture impossible (Windows 10 2004 requis)");
    EXPECT_EQ(screenshot(server).at(200, 150), before.at(200, 150));
    EXPECT_FALSE(input::hook_flags().shield_active);
    EXPECT_FALSE(shield->take_stopped());
}

TEST(X11InputBlocker, ReportsThatItCannotBlock) {
    Xvfb server;
    ASSERT_TRUE(server.ok());
    auto backend = open_x11(server);
    auto blocker = backend->new_input_blocker({});
    ASSERT_TRUE(blocker);
    auto r = blocker->set_blocked(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "crochet clavier impossible : plateforme non prise en charge");
    EXPECT_FALSE(blocker->is_active());
    EXPECT_TRUE(blocker->set_blocked(false));
}

}  // namespace
}  // namespace zanur::platform
