#include "platform/x11/desktop_notices.hpp"
#include "platform/x11/systems.hpp"

#include <X11/Xresource.h>

#include <cstdlib>
#include <cstring>

namespace zanur::x11 {

namespace {

// The desktop's pointer size setting (Xcursor.size), if any.
std::optional<std::int32_t> configured_pointer_size(Display* dpy) {
    const char* resources = XResourceManagerString(dpy);
    if (!resources) return std::nullopt;
    const char* at = std::strstr(resources, "Xcursor.size:");
    if (!at) return std::nullopt;
    const long v = std::strtol(at + std::strlen("Xcursor.size:"), nullptr, 10);
    if (v <= 0 || v > 1024) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

class X11CursorSystem final : public capture::CursorSystem {
public:
    explicit X11CursorSystem(std::unique_ptr<Connection> c)
        : c_(std::move(c)), notices_(c_->display(), c_->root()) {}

    // The pointer and the monitors come from the server's notifications and one position query
    // per look, not from reading the pointer's image and the layout every time.
    std::optional<capture::CursorInfo> cursor_info() override {
        const std::optional<PointerImage>& now = notices_.pointer();
        pointer_ = now ? &*now : nullptr;
        if (!pointer_) return std::nullopt;
        // X gives no way to ask whether an application hid the pointer: it counts as showing.
        return capture::CursorInfo{true, pointer_->serial, pointer_->x, pointer_->y};
    }

    std::vector<display::MonitorRecord> monitors() override { return notices_.monitors(); }

    std::int32_t system_cursor_width() override {
        if (const auto size = configured_pointer_size(c_->display())) return *size;
        return pointer_ ? static_cast<std::int32_t>(pointer_->width) : 0;
    }

    std::optional<capture::RawCursorShape> cursor_bitmaps(std::uint64_t handle) override {
        if (!pointer_ || pointer_->serial != handle) return std::nullopt;
        capture::RawCursorShape raw;
        raw.hot_x = pointer_->hot_x;
        raw.hot_y = pointer_->hot_y;
        raw.width = pointer_->width;
        raw.mask_height = pointer_->height;
        raw.color = pointer_->bgra;
        // An all-transparent image means "no pixels": the mask then hides every pixel.
        raw.mask.assign(raw.color.size(), 0xFF);
        return raw;
    }

    std::uint8_t standard_kind(std::uint64_t handle) override {
        return pointer_ && pointer_->serial == handle ? pointer_kind(pointer_->name) : 0;
    }

private:
    std::unique_ptr<Connection> c_;
    DesktopNotices notices_;
    const PointerImage* pointer_ = nullptr;  // held by the notices, as of the last look
};

}  // namespace

std::shared_ptr<capture::CursorSystem> new_cursor_system(std::unique_ptr<Connection> connection) {
    return std::make_shared<X11CursorSystem>(std::move(connection));
}

}  // namespace zanur::x11
