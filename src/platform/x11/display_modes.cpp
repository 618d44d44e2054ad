#include "platform/x11/display_modes.hpp"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>

namespace zanur::x11 {

namespace {

// The codes a refused change reports, as the system's mode-change call numbers them.
constexpr std::int32_t CHANGE_FAILED = -1;
constexpr std::int32_t CHANGE_BAD_MODE = -2;

double refresh_of(const XRRModeInfo& m) {
    double v_total = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) v_total *= 2;
    if (m.modeFlags & RR_Interlace) v_total /= 2;
    if (m.hTotal == 0 || v_total == 0) return 0;
    // Two decimals are what the system shows and what tells modes apart; finer digits would
    // make the same rate of two mode lines look different.
    return std::round(static_cast<double>(m.dotClock) / (m.hTotal * v_total) * 100.0) / 100.0;
}

struct Resources {
    explicit Resources(Display* dpy, Window root) : res(XRRGetScreenResourcesCurrent(dpy, root)) {}
    ~Resources() {
        if (res) XRRFreeScreenResources(res);
    }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;
    const XRRModeInfo* mode(RRMode id) const {
        for (int i = 0; i < res->nmode; ++i)
            if (res->modes[i].id == id) return &res->modes[i];
        return nullptr;
    }
    XRRScreenResources* res;
};

struct OutputInfo {
    OutputInfo(Display* dpy, XRRScreenResources* res, RROutput o) : info(XRRGetOutputInfo(dpy, res, o)), id(o) {}
    ~OutputInfo() {
        if (info) XRRFreeOutputInfo(info);
    }
    OutputInfo(const OutputInfo&) = delete;
    OutputInfo& operator=(const OutputInfo&) = delete;
    XRROutputInfo* info;
    RROutput id;
};

class System final : public display::DisplayModeSystem {
public:
    explicit System(std::unique_ptr<Connection> c) : c_(std::move(c)) {}

    std::vector<display::DeviceName> screens() override {
        std::vector<display::DeviceName> out;
        for (const auto& m : monitors(c_->display(), c_->root())) out.push_back(display::device_name(m.name));
        return out;
    }

    std::optional<display::ModeRecord> current_settings(const display::DeviceName& device) override {
        Resources r(c_->display(), c_->root());
        if (!r.res) return std::nullopt;
        auto out = find_output(r, device);
        if (!out || out->info->crtc == None) return std::nullopt;
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(c_->display(), r.res, out->info->crtc);
        if (!crtc) return std::nullopt;
        std::optional<display::ModeRecord> result;
        if (const XRRModeInfo* m = r.mode(crtc->mode)) result = record(*m);
        XRRFreeCrtcInfo(crtc);
        return result;
    }

    std::vector<display::ModeRecord> enumerate(const display::DeviceName& device) override {
        Resources r(c_->display(), c_->root());
        if (!r.res) return {};
        auto out = find_output(r, device);
        if (!out) return {};
        std::vector<display::ModeRecord> modes;
        for (int i = 0; i < out->info->nmode; ++i) {
            const XRRModeInfo* m = r.mode(out->info->modes[i]);
            if (!m) break;
            modes.push_back(record(*m));
        }
        return modes;
    }

    std::int32_t change(const display::DeviceName& device, const display::ModeRecord& mode, std::uint32_t,
                        bool test_only) override {
        Display* dpy = c_->display();
        Resources r(dpy, c_->root());
        if (!r.res) return CHANGE_FAILED;
        auto out = find_output(r, device);
        if (!out || out->info->crtc == None) return CHANGE_FAILED;
        const auto& modes = out->info->modes;
        if (std::find(modes, modes + out->info->nmode, static_cast<RRMode>(mode.id)) == modes + out->info->nmode ||
            !r.mode(static_cast<RRMode>(mode.id)))
            return CHANGE_BAD_MODE;
        XRRCrtcInfo* crtc = XRRGetCrtcInfo(dpy, r.res, out->info->crtc);
        if (!crtc) return CHANGE_FAILED;
        const bool turned = crtc->rotation & (RR_Rotate_90 | RR_Rotate_270);
        const int w = static_cast<int>(turned ? mode.height : mode.width);
        const int h = static_cast<int>(turned ? mode.width : mode.height);
        // The screen must hold every monitor after the change.
        int need_w = crtc->x + w, need_h = crtc->y + h;
        for (int i = 0; i < r.res->ncrtc; ++i) {
            if (r.res->crtcs[i] == out->info->crtc) continue;
            XRRCrtcInfo* other = XRRGetCrtcInfo(dpy, r.res, r.res->crtcs[i]);
            if (!other) continue;
            if (other->mode != None) {
                need_w = std::max(need_w, other->x + static_cast<int>(other->width));
                need_h = std::max(need_h, other->y + static_cast<int>(other->height));
            }
            XRRFreeCrtcInfo(other);
        }
        int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
        XRRGetScreenSizeRange(dpy, c_->root(), &min_w, &min_h, &max_w, &max_h);
        if (need_w > max_w || need_h > max_h || need_w < min_w || need_h < min_h) {
            XRRFreeCrtcInfo(crtc);
            return CHANGE_BAD_MODE;
        }
        if (test_only) {
            XRRFreeCrtcInfo(crtc);
            return 0;
        }
        keep_stored_mode(device, crtc->mode);
        // Xlib's copy of the screen size is only as fresh as the events it has read: ask the server.
        Window root_back = None;
        int gx = 0, gy = 0;
        unsigned gw = 0, gh = 0, border = 0, depth = 0;
        XGetGeometry(dpy, c_->root(), &root_back, &gx, &gy, &gw, &gh, &border, &depth);
        const int cur_w = static_cast<int>(gw), cur_h = static_cast<int>(gh);
        // Keep the screen's physical density (its first known size in millimetres per pixel).
        const int dpy_w = DisplayWidth(dpy, c_->screen()), dpy_h = DisplayHeight(dpy, c_->screen());
        const int mm_w = DisplayWidthMM(dpy, c_->screen()), mm_h = DisplayHeightMM(dpy, c_->screen());
        auto mm = [](int px, int ref_px, int ref_mm) {
            return ref_mm > 0 && ref_px > 0 ? std::max(1, px * ref_mm / ref_px) : std::max(1, px * 254 / 960);
        };
        ErrorTrap trap(dpy);
        XGrabServer(dpy);
        // Grow first so the new mode fits, shrink after so nothing is left outside.
        const int grow_w = std::max(cur_w, need_w), grow_h = std::max(cur_h, need_h);
        if (grow_w != cur_w || grow_h != cur_h)
            XRRSetScreenSize(dpy, c_->root(), grow_w, grow_h, mm(grow_w, dpy_w, mm_w), mm(grow_h, dpy_h, mm_h));
        const Status st = XRRSetCrtcConfig(dpy, r.res, out->info->crtc, CurrentTime, crtc->x, crtc->y,
                                           static_cast<RRMode>(mode.id), crtc->rotation, crtc->outputs,
                                           crtc->noutput);
        if (st == RRSetConfigSuccess && (need_w != grow_w || need_h != grow_h))
            XRRSetScreenSize(dpy, c_->root(), need_w, need_h, mm(need_w, dpy_w, mm_w), mm(need_h, dpy_h, mm_h));
        XUngrabServer(dpy);
        const bool failed = trap.failed();
        XRRFreeCrtcInfo(crtc);
        return (st == RRSetConfigSuccess && !failed) ? 0 : CHANGE_FAILED;
    }

    void reset(const display::DeviceName& device) override {
        Display* dpy = c_->display();
        const std::string name = display::device_name_text(device);
        const Atom prop = XInternAtom(dpy, stored_mode_property(name).c_str(), False);
        std::optional<RRMode> target;
        {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(dpy, c_->root(), prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                                   &data) == Success &&
                type == XA_CARDINAL && format == 32 && count == 1)
                target = static_cast<RRMode>(reinterpret_cast<unsigned long*>(data)[0]);
            if (data) XFree(data);
        }
        Resources r(dpy, c_->root());
        if (!r.res) return;
        auto out = find_output(r, device);
        if (!out) return;
        const auto& modes = out->info->modes;
        const bool offered =
            target && std::find(modes, modes + out->info->nmode, *target) != modes + out->info->nmode;
        // Without a kept mode the monitor's own preferred mode is the one the system keeps.
        if (!offered) target = out->info->npreferred > 0 ? std::optional<RRMode>(modes[0]) : std::nullopt;
        if (target) {
            if (const XRRModeInfo* m = r.mode(*target)) (void)change(device, record(*m), 0, false);
        }
        XDeleteProperty(dpy, c_->root(), prop);
        XSync(dpy, False);
    }

private:
    display::ModeRecord record(const XRRModeInfo& m) const {
        return display::ModeRecord{m.width, m.height, refresh_of(m),
                                    static_cast<std::uint32_t>(DefaultDepth(c_->display(), c_->screen())), m.id};
    }

    std::unique_ptr<OutputInfo> find_output(const Resources& r, const display::DeviceName& device) const {
        const std::string name = display::device_name_text(device);
        for (int i = 0; i < r.res->noutput; ++i) {
            auto info = std::make_unique<OutputInfo>(c_->display(), r.res, r.res->outputs[i]);
            if (info->info && name == std::string(info->info->name, static_cast<std::size_t>(info->info->nameLen)))
                return info;
        }
        return nullptr;
    }

    // The first change of an output records the mode it had, unless a crashed run of ours
    // already recorded the real original.
    void keep_stored_mode(const display::DeviceName& device, RRMode original) {
        Display* dpy = c_->display();
        const Atom prop = XInternAtom(dpy, stored_mode_property(display::device_name_text(device)).c_str(), False);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(dpy, c_->root(), prop, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data);
        if (data) XFree(data);
        if (type != None) return;
        unsigned long value = original;
        XChangeProperty(dpy, c_->root(), prop, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&value), 1);
    }

    std::unique_ptr<Connection> c_;
};

}  // namespace

std::string stored_mode_property(const std::string& output_name) { return "_ZANUR_STORED_MODE_" + output_name; }

std::unique_ptr<display::DisplayModeSystem> new_display_mode_system(std::unique_ptr<Connection> connection) {
    return std::make_unique<System>(std::move(connection));
}

}  // namespace zanur::x11
