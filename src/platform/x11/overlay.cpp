#include "platform/x11/connection.hpp"
#include "platform/x11/local_objects.hpp"


#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>

#include <map>

namespace zanur::x11 {

namespace {

// Overlay windows: override-redirect (no window manager decorates, moves or focuses them),
// 32-bit ARGB where the server offers it, an empty input shape so clicks reach the windows
// below. With a compositing manager the pixels blend per pixel; without one, the window is
// cut to the pixels that have any coverage, so the desktop stays visible around the marks.
class X11OverlayWindows final : public overlay::OverlayWindows {
public:
    explicit X11OverlayWindows(std::unique_ptr<Connection> c) : c_(std::move(c)) {
        Display* dpy = c_->display();
        XVisualInfo info{};
        if (XMatchVisualInfo(dpy, c_->screen(), 32, TrueColor, &info)) {
            visual_ = info.visual;
            depth_ = 32;
            colormap_ = XCreateColormap(dpy, c_->root(), visual_, AllocNone);
        } else {
            visual_ = DefaultVisual(dpy, c_->screen());
            depth_ = DefaultDepth(dpy, c_->screen());
            colormap_ = DefaultColormap(dpy, c_->screen());
        }
        compositor_ = XInternAtom(dpy, ("_NET_WM_CM_S" + std::to_string(c_->screen())).c_str(), False);
        int error_base = 0;
        if (XRRQueryExtension(dpy, &randr_event_, &error_base)) {
            XRRSelectInput(dpy, c_->root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
            has_randr_ = true;
        }
        XFlush(dpy);
    }

    ~X11OverlayWindows() override {
        Display* dpy = c_->display();
        for (auto& [w, gc] : gcs_) XFreeGC(dpy, gc);
        for (auto& [w, p] : pixmaps_) XFreePixmap(dpy, p);
        if (depth_ == 32) XFreeColormap(dpy, colormap_);
    }

    std::vector<display::MonitorRecord> monitors() override { return x11::monitors(c_->display(), c_->root()); }

    double monitor_scale(const display::MonitorRecord&) override { return desktop_scale(c_->display()); }

    std::optional<Handle> create(const display::MonitorRecord& r) override {
        Display* dpy = c_->display();
        ErrorTrap trap(dpy);
        XSetWindowAttributes attrs{};
        attrs.override_redirect = True;
        attrs.colormap = colormap_;
        attrs.border_pixel = 0;
        attrs.background_pixel = 0;
        const Window w = XCreateWindow(dpy, c_->root(), r.left, r.top, static_cast<unsigned>(r.right - r.left),
                                       static_cast<unsigned>(r.bottom - r.top), 0, depth_, InputOutput, visual_,
                                       CWOverrideRedirect | CWColormap | CWBorderPixel | CWBackPixel, &attrs);
        if (trap.failed() || !w) return std::nullopt;
        // No input region at all: every click and movement goes to what is below.
        XShapeCombineRectangles(dpy, w, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
        XClassHint hint{const_cast<char*>("zanur"), const_cast<char*>("ZanurHostOverlay")};
        XSetClassHint(dpy, w, &hint);
        XStoreName(dpy, w, "Zanur");
        // The content lives in a pixmap set as the window's background, so the server repaints
        // it by itself whenever the window is mapped or uncovered.
        const Pixmap content = XCreatePixmap(dpy, w, static_cast<unsigned>(r.right - r.left),
                                             static_cast<unsigned>(r.bottom - r.top), static_cast<unsigned>(depth_));
        gcs_[w] = XCreateGC(dpy, content, 0, nullptr);
        pixmaps_[w] = content;
        XSetWindowBackgroundPixmap(dpy, w, content);
        if (trap.failed()) {
            destroy(w);
            return std::nullopt;
        }
        return w;
    }

    // Another client's screen capture of X11 always includes our windows.
    bool exclude_from_capture(Handle) override { return false; }

    void present(Handle window, const display::MonitorRecord& r, std::span<const std::uint8_t> pixels) override {
        Display* dpy = c_->display();
        const auto w = static_cast<unsigned>(r.right - r.left), h = static_cast<unsigned>(r.bottom - r.top);
        if (pixels.size() != std::size_t{w} * h * 4) return;
        const auto gc = gcs_.find(window);
        if (gc == gcs_.end()) return;
        ErrorTrap trap(dpy);
        // B, G, R, A bytes are the 32-bit pixels of a little-endian client; the server converts.
        XImage* image = XCreateImage(dpy, visual_, static_cast<unsigned>(depth_), ZPixmap, 0,
                                     reinterpret_cast<char*>(const_cast<std::uint8_t*>(pixels.data())), w, h, 32,
                                     static_cast<int>(w * 4));
        if (!image) return;
        image->byte_order = LSBFirst;
        XPutImage(dpy, pixmaps_[window], gc->second, image, 0, 0, 0, 0, w, h);
        image->data = nullptr;
        XDestroyImage(image);
        XClearWindow(dpy, static_cast<Window>(window));
        if (XGetSelectionOwner(dpy, compositor_) == None) cut_to_coverage(static_cast<Window>(window), pixels, w, h);
        else XShapeCombineMask(dpy, static_cast<Window>(window), ShapeBounding, 0, 0, None, ShapeSet);
        XFlush(dpy);
        (void)trap.failed();
    }

    void show(Handle window, const display::MonitorRecord& r) override {
        Display* dpy = c_->display();
        XMoveResizeWindow(dpy, static_cast<Window>(window), r.left, r.top, static_cast<unsigned>(r.right - r.left),
                          static_cast<unsigned>(r.bottom - r.top));
        XMapRaised(dpy, static_cast<Window>(window));
        XFlush(dpy);
    }

    void hide(Handle window) override {
        XUnmapWindow(c_->display(), static_cast<Window>(window));
        XFlush(c_->display());
    }

    void raise(Handle window) override {
        XRaiseWindow(c_->display(), static_cast<Window>(window));
        XFlush(c_->display());
    }

    void destroy(Handle window) override {
        Display* dpy = c_->display();
        if (auto gc = gcs_.find(window); gc != gcs_.end()) {
            XFreeGC(dpy, gc->second);
            gcs_.erase(gc);
        }
        if (auto p = pixmaps_.find(window); p != pixmaps_.end()) {
            XFreePixmap(dpy, p->second);
            pixmaps_.erase(p);
        }
        ErrorTrap trap(dpy);
        XDestroyWindow(dpy, static_cast<Window>(window));
        (void)trap.failed();
    }

    int event_fd() override { return ConnectionNumber(c_->display()); }

    void dispatch() override {
        Display* dpy = c_->display();
        bool changed = false;
        while (XPending(dpy)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (has_randr_ && (e.type == randr_event_ + RRScreenChangeNotify || e.type == randr_event_ + RRNotify)) {
                XRRUpdateConfiguration(&e);
                changed = true;
            }
        }
        if (changed && on_display_change) on_display_change();
    }

private:
    // The bounding shape from the pixels with any coverage, one rectangle per run of a row.
    void cut_to_coverage(Window window, std::span<const std::uint8_t> pixels, unsigned w, unsigned h) {
        std::vector<XRectangle> runs;
        for (unsigned y = 0; y < h; ++y) {
            const std::uint8_t* row = pixels.data() + std::size_t{y} * w * 4;
            unsigned x = 0;
            while (x < w) {
                while (x < w && row[x * 4 + 3] == 0) ++x;
                const unsigned start = x;
                while (x < w && row[x * 4 + 3] != 0) ++x;
                if (x > start)
                    runs.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                              static_cast<unsigned short>(x - start), 1});
            }
        }
        XShapeCombineRectangles(c_->display(), window, ShapeBounding, 0, 0, runs.data(), static_cast<int>(runs.size()),
                                ShapeSet, YXBanded);
    }

    std::unique_ptr<Connection> c_;
    Visual* visual_ = nullptr;
    int depth_ = 24;
    Colormap colormap_ = 0;
    Atom compositor_ = None;
    int randr_event_ = 0;
    bool has_randr_ = false;
    std::map<Handle, GC> gcs_;
    std::map<Handle, Pixmap> pixmaps_;
};

}  // namespace

std::unique_ptr<overlay::OverlayWindows> new_overlay_windows(const std::string& display) {
    auto c = Connection::open(display);
    if (!c) return nullptr;
    return std::make_unique<X11OverlayWindows>(std::move(c));
}

}  // namespace zanur::x11
