// Capture on an X display: the fast path keeps a shared-memory image of the monitor and a
// damage object on the root window (what changed since the last look), and reads again only the
// rows that changed; the slow path reads the monitor's area with a plain image request.
#include "platform/capture/pixels.hpp"
#include "platform/x11/connection.hpp"
#include "platform/x11/desktop_notices.hpp"
#include "platform/x11/pointer.hpp"
#include "platform/x11/systems.hpp"

#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>

#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <algorithm>
#include <utility>

namespace zanur::x11 {

namespace {

using capture::Acquired;
using capture::AcquireStatus;
using capture::OutputSize;
using capture::Rect;

std::atomic<std::uint64_t> next_device_id{1};

// Damaged row spans closer than this are read as one: each read is a round trip to the server.
constexpr std::uint32_t BAND_JOIN_ROWS = 64;
// More separate spans than this are read as the one span from the first to the last.
constexpr std::size_t MAX_BANDS = 4;

// The row spans [top, bottom) that cover `rects`, joined as described above.
std::vector<std::pair<std::uint32_t, std::uint32_t>> row_bands(const std::vector<Rect>& rects) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    for (const Rect& r : rects)
        if (r.w > 0 && r.h > 0) spans.emplace_back(r.y, r.y + r.h);
    std::sort(spans.begin(), spans.end());
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bands;
    for (const auto& [top, bottom] : spans) {
        if (!bands.empty() && top <= bands.back().second + BAND_JOIN_ROWS)
            bands.back().second = std::max(bands.back().second, bottom);
        else
            bands.emplace_back(top, bottom);
    }
    if (bands.size() > MAX_BANDS) bands = {{bands.front().first, bands.back().second}};
    return bands;
}

// Images we can read as B, G, R, X bytes: 32 bits per pixel, least significant byte first.
bool is_bgrx(const XImage* image) {
    return image && image->bits_per_pixel == 32 && image->byte_order == LSBFirst && image->red_mask == 0xFF0000 &&
           image->green_mask == 0xFF00 && image->blue_mask == 0xFF;
}

class ShmDevice final : public capture::ScreenDevice {
public:
    static std::unique_ptr<ShmDevice> create(Connection& c, DesktopNotices& notices,
                                             const display::MonitorRecord& monitor) {
        Display* dpy = c.display();
        if (!XShmQueryExtension(dpy)) return nullptr;
        const int w = monitor.right - monitor.left, h = monitor.bottom - monitor.top;
        if (w < 1 || h < 1) return nullptr;
        auto device = std::unique_ptr<ShmDevice>(new ShmDevice(c, notices, monitor));
        XWindowAttributes attrs{};
        XGetWindowAttributes(dpy, c.root(), &attrs);
        device->image_ = XShmCreateImage(dpy, attrs.visual, static_cast<unsigned>(attrs.depth), ZPixmap, nullptr,
                                         &device->shm_, static_cast<unsigned>(w), static_cast<unsigned>(h));
        if (!is_bgrx(device->image_)) return nullptr;
        const std::size_t bytes = static_cast<std::size_t>(device->image_->bytes_per_line) * h;
        device->shm_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (device->shm_.shmid < 0) return nullptr;
        void* addr = shmat(device->shm_.shmid, nullptr, 0);
        if (addr == reinterpret_cast<void*>(-1)) {
            shmctl(device->shm_.shmid, IPC_RMID, nullptr);
            device->shm_.shmid = -1;
            return nullptr;
        }
        device->shm_.shmaddr = device->image_->data = static_cast<char*>(addr);
        device->shm_.readOnly = False;
        ErrorTrap trap(dpy);
        const bool attached = XShmAttach(dpy, &device->shm_) && !trap.failed();
        // The segment goes away with its last user, even if we crash.
        shmctl(device->shm_.shmid, IPC_RMID, nullptr);
        if (!attached) return nullptr;
        device->attached_ = true;
        return device;
    }

    ~ShmDevice() override {
        Display* dpy = c_.display();
        drop_duplication();
        if (attached_) XShmDetach(dpy, &shm_);
        XSync(dpy, False);
        if (shm_.shmaddr) shmdt(shm_.shmaddr);
        if (image_) {
            image_->data = nullptr;  // the shared segment is not Xlib's to free
            XDestroyImage(image_);
        }
    }

    std::uint64_t id() const override { return id_; }

    capture::DuplicateResult duplicate() override {
        Display* dpy = c_.display();
        int event_base = 0, error_base = 0;
        if (!XDamageQueryExtension(dpy, &event_base, &error_base) ||
            !XFixesQueryExtension(dpy, &fixes_event_, &error_base))
            return {};
        ErrorTrap trap(dpy);
        damage_ = XDamageCreate(dpy, c_.root(), XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(dpy, nullptr, 0);
        if (trap.failed()) {
            drop_duplication();
            return {};
        }
        fresh_ = true;
        capture::DuplicateResult r;
        r.ok = true;
        // The root window shows rotated outputs already upright.
        r.rotation = 0;
        return r;
    }

    void drop_duplication() override {
        Display* dpy = c_.display();
        if (damage_) XDamageDestroy(dpy, damage_);
        if (region_) XFixesDestroyRegion(dpy, region_);
        damage_ = 0;
        region_ = 0;
    }

    Acquired acquire(std::uint32_t timeout_ms) override {
        if (!damage_) return {AcquireStatus::AccessLost, std::nullopt};
        if (fresh_) {
            // The first look after the duplication is made shows the whole monitor.
            fresh_ = false;
            notices_.take_events();
            notices_.take_damage_notice(damage_);
            take_damage();
            to_read_.reset();
            return {AcquireStatus::NewImage, std::nullopt};
        }
        // Without a notification since the last look nothing was damaged: no round trip.
        notices_.take_events();
        if (!notices_.take_damage_notice(damage_) && !(timeout_ms > 0 && wait_for_damage(timeout_ms)))
            return {AcquireStatus::Timeout, std::nullopt};
        auto rects = take_damage();
        if (!rects) return {AcquireStatus::Error, std::nullopt};
        if (rects->empty()) return {AcquireStatus::Timeout, std::nullopt};
        to_read_ = *rects;
        return {AcquireStatus::NewImage, std::move(rects)};
    }

    void release_frame() override {}

    // Reads the rows the last look found damaged (everything after the first look): the rest of
    // the shared image already shows the desktop as it is.
    bool copy_image() override {
        Display* dpy = c_.display();
        ErrorTrap trap(dpy);
        bool ok = true;
        if (!to_read_) {
            ok = XShmGetImage(dpy, c_.root(), image_, monitor_.left, monitor_.top, AllPlanes);
        } else {
            for (const auto& [top, bottom] : row_bands(*to_read_)) {
                // The same shared image seen from its row `top`: the server writes the band in place.
                XImage band = *image_;
                band.height = static_cast<int>(bottom - top);
                band.data = image_->data + std::size_t{top} * image_->bytes_per_line;
                ok = ok && XShmGetImage(dpy, c_.root(), &band, monitor_.left, monitor_.top + static_cast<int>(top),
                                        AllPlanes);
            }
        }
        // Until a read succeeds, the next one reads everything.
        ok = ok && !trap.failed_after_reply();
        if (ok) to_read_.emplace();
        else to_read_.reset();
        return ok;
    }

    bool read_back(OutputSize out, std::uint8_t rotation, std::vector<std::uint8_t>& front) override {
        front.resize(std::size_t{out.width} * out.height * 4);
        const std::size_t pitch = static_cast<std::size_t>(image_->bytes_per_line);
        return capture::resample(reinterpret_cast<const std::uint8_t*>(image_->data), pitch * image_->height, pitch,
                                static_cast<std::uint32_t>(image_->width),
                                static_cast<std::uint32_t>(image_->height), rotation, out.width, out.height,
                                front.data(), front.size());
    }

    // At the monitor's own size the shared image is the desktop as it was last read.
    std::optional<capture::OwnCopy> own_copy(OutputSize out, std::uint8_t rotation) override {
        if (!is_native(out, rotation)) return std::nullopt;
        return capture::OwnCopy{reinterpret_cast<const std::uint8_t*>(image_->data),
                                static_cast<std::size_t>(image_->bytes_per_line)};
    }

    OutputSize image_size() override {
        return {static_cast<std::uint32_t>(image_->width), static_cast<std::uint32_t>(image_->height)};
    }

    bool copy_to_texture(capture::PooledTexture& texture) override {
        if (!copy_image()) return false;
        const std::size_t row = std::size_t{texture.width} * 4;
        if (texture.width != static_cast<std::uint32_t>(image_->width) ||
            texture.height != static_cast<std::uint32_t>(image_->height) || texture.bgra.size() != row * texture.height)
            return false;
        for (std::uint32_t y = 0; y < texture.height; ++y)
            std::memcpy(texture.bgra.data() + y * row, image_->data + std::size_t{y} * image_->bytes_per_line, row);
        return true;
    }

private:
    bool is_native(OutputSize out, std::uint8_t rotation) const {
        return rotation == 0 && out.width == static_cast<std::uint32_t>(image_->width) &&
               out.height == static_cast<std::uint32_t>(image_->height);
    }

    ShmDevice(Connection& c, DesktopNotices& notices, const display::MonitorRecord& monitor)
        : c_(c), notices_(notices), monitor_(monitor) {
        shm_.shmid = -1;
        shm_.shmaddr = nullptr;
    }

    // Changed rectangles inside the monitor since the last look, in monitor coordinates;
    // nothing on an X error.
    std::optional<std::vector<Rect>> take_damage() {
        Display* dpy = c_.display();
        // Damage notifications only wake us; the region below is the record.
        ErrorTrap trap(dpy);
        XDamageSubtract(dpy, damage_, None, region_);
        int count = 0;
        XRectangle* list = XFixesFetchRegion(dpy, region_, &count);
        if (trap.failed_after_reply()) {
            if (list) XFree(list);
            return std::nullopt;
        }
        std::vector<Rect> out;
        for (int i = 0; i < count; ++i) {
            const std::int64_t l = std::max<std::int64_t>(list[i].x, monitor_.left);
            const std::int64_t t = std::max<std::int64_t>(list[i].y, monitor_.top);
            const std::int64_t r = std::min<std::int64_t>(std::int64_t{list[i].x} + list[i].width, monitor_.right);
            const std::int64_t b = std::min<std::int64_t>(std::int64_t{list[i].y} + list[i].height, monitor_.bottom);
            if (r > l && b > t)
                out.push_back(Rect{static_cast<std::uint32_t>(l - monitor_.left),
                                   static_cast<std::uint32_t>(t - monitor_.top), static_cast<std::uint32_t>(r - l),
                                   static_cast<std::uint32_t>(b - t)});
        }
        if (list) XFree(list);
        return out;
    }

    // Waits for a notification of this device's damage; true when one came in time.
    bool wait_for_damage(std::uint32_t timeout_ms) {
        Display* dpy = c_.display();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        for (;;) {
            notices_.take_events();
            if (notices_.take_damage_notice(damage_)) return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{ConnectionNumber(dpy), POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
        }
    }

    Connection& c_;
    DesktopNotices& notices_;  // the events of the connection go through it
    display::MonitorRecord monitor_;
    std::uint64_t id_ = next_device_id++;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    bool attached_ = false;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    int fixes_event_ = 0;
    bool fresh_ = false;
    // What the next copy_image reads: the last look's damage, or everything.
    std::optional<std::vector<Rect>> to_read_;
};

class X11CaptureSystem final : public capture::CaptureSystem {
public:
    explicit X11CaptureSystem(std::unique_ptr<Connection> c)
        : c_(std::move(c)), notices_(c_->display(), c_->root()) {}

    // An X display has one desktop, always the one that takes input.
    bool switch_to_input_desktop() override { return false; }

    std::vector<display::MonitorRecord> monitors() override { return notices_.monitors(); }

    double monitor_scale(const display::MonitorRecord&) override { return desktop_scale(c_->display()); }

    std::int64_t now_ms() override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

    std::unique_ptr<capture::ScreenDevice> create_device(const display::MonitorRecord& monitor) override {
        return ShmDevice::create(*c_, notices_, monitor);
    }

    bool grab(const display::MonitorRecord& m, OutputSize out, std::vector<std::uint8_t>& surface) override {
        Display* dpy = c_->display();
        const int w = m.right - m.left, h = m.bottom - m.top;
        if (w < 1 || h < 1) return false;
        ErrorTrap trap(dpy);
        XImage* image = XGetImage(dpy, c_->root(), m.left, m.top, static_cast<unsigned>(w),
                                  static_cast<unsigned>(h), AllPlanes, ZPixmap);
        if (trap.failed_after_reply() || !image) {
            if (image) XDestroyImage(image);
            return false;
        }
        bool ok = is_bgrx(image);
        if (ok) {
            const std::size_t pitch = static_cast<std::size_t>(image->bytes_per_line);
            surface.resize(std::size_t{out.width} * out.height * 4);
            ok = capture::resample(reinterpret_cast<const std::uint8_t*>(image->data), pitch * h, pitch,
                                  static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 0, out.width,
                                  out.height, surface.data(), surface.size());
        }
        XDestroyImage(image);
        return ok;
    }

    std::optional<capture::CursorSpot> cursor_spot(const display::MonitorRecord& m) override {
        const std::optional<PointerImage>& now = notices_.pointer();
        pointer_ = now ? &*now : nullptr;
        if (!pointer_) return std::nullopt;
        if (!(m.left <= pointer_->x && pointer_->x < m.right && m.top <= pointer_->y && pointer_->y < m.bottom))
            return std::nullopt;
        return capture::CursorSpot{pointer_->serial, pointer_->x, pointer_->y};
    }

    std::optional<capture::CursorImage> cursor_image(const capture::CursorSpot& spot) override {
        if (!pointer_ || pointer_->serial != spot.handle) return std::nullopt;
        capture::CursorImage image;
        image.width = pointer_->width;
        image.height = pointer_->height;
        image.hot_x = pointer_->hot_x;
        image.hot_y = pointer_->hot_y;
        image.nominal_size = pointer_->width;
        image.rgba.resize(pointer_->bgra.size());
        for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
            image.rgba[i] = pointer_->bgra[i + 2];
            image.rgba[i + 1] = pointer_->bgra[i + 1];
            image.rgba[i + 2] = pointer_->bgra[i];
            image.rgba[i + 3] = pointer_->bgra[i + 3];
        }
        return image;
    }

private:
    std::unique_ptr<Connection> c_;
    DesktopNotices notices_;  // the devices pass it the events they take off the connection
    const PointerImage* pointer_ = nullptr;  // held by the notices, as of the last look
};

}  // namespace

std::shared_ptr<capture::CaptureSystem> new_capture_system(std::unique_ptr<Connection> connection) {
    return std::make_shared<X11CaptureSystem>(std::move(connection));
}

}  // namespace zanur::x11
