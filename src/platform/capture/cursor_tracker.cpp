#include "platform/capture/cursor_tracker.hpp"

#include <algorithm>

namespace zanur::capture {

namespace {

// Squared distance from a point to a monitor rectangle (0 inside).
std::int64_t distance2(const display::MonitorRecord& m, std::int32_t x, std::int32_t y) {
    const std::int64_t dx = x < m.left ? std::int64_t{m.left} - x : (x >= m.right ? std::int64_t{x} - m.right + 1 : 0);
    const std::int64_t dy = y < m.top ? std::int64_t{m.top} - y : (y >= m.bottom ? std::int64_t{y} - m.bottom + 1 : 0);
    return dx * dx + dy * dy;
}

class CursorTracker final : public CursorSource {
public:
    explicit CursorTracker(std::shared_ptr<CursorSystem> system) : system_(std::move(system)) {}

    std::optional<CursorState> current_cursor(std::uint32_t known_id) override {
        const auto info = system_->cursor_info();
        if (!info) return std::nullopt;
        const auto monitors = system_->monitors();
        if (monitors.empty()) return std::nullopt;
        const std::size_t index = monitor_for_point(monitors, info->x, info->y);
        const display::MonitorRecord& m = monitors[index];
        const std::int64_t mw = std::int64_t{m.right} - m.left, mh = std::int64_t{m.bottom} - m.top;
        if (mw < 1 || mh < 1) return std::nullopt;

        CursorState state;
        state.screen = index;
        state.x = static_cast<double>(std::clamp<std::int64_t>(std::int64_t{info->x} - m.left, 0, mw - 1));
        state.y = static_cast<double>(std::clamp<std::int64_t>(std::int64_t{info->y} - m.top, 0, mh - 1));
        state.monitor_w = static_cast<std::uint32_t>(std::min<std::int64_t>(mw, 0xFFFFFFFF));
        state.monitor_h = static_cast<std::uint32_t>(std::min<std::int64_t>(mh, 0xFFFFFFFF));
        if (!info->showing || info->handle == 0) return state;

        state.visible = true;
        const std::int32_t size = system_->system_cursor_width();
        if (!cached_ || cached_handle_ != info->handle || cached_size_ != size) {
            cached_ = true;
            cached_handle_ = info->handle;
            cached_size_ = size;
            shape_.reset();
            if (const auto raw = system_->cursor_bitmaps(info->handle))
                shape_ = build_cursor_shape(*raw, size, system_->standard_kind(info->handle));
            // A failed build is remembered for this key but tried again at the next call.
            if (!shape_) cached_ = false;
        }
        if (!shape_) return state;
        state.scale = shape_->scale;
        state.id = shape_->id;
        state.width = shape_->width;
        state.height = shape_->height;
        state.hot_x = shape_->hot_x;
        state.hot_y = shape_->hot_y;
        state.kind = shape_->kind;
        state.current_id = shape_->id;
        if (shape_->id != known_id) state.shape = shape_->rgba;
        return state;
    }

private:
    std::shared_ptr<CursorSystem> system_;
    bool cached_ = false;
    std::uint64_t cached_handle_ = 0;
    std::int32_t cached_size_ = 0;
    std::optional<PointerShape> shape_;
};

}  // namespace

std::size_t monitor_for_point(const std::vector<display::MonitorRecord>& monitors, std::int32_t x, std::int32_t y) {
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const display::MonitorRecord& m = monitors[i];
        if (m.left <= x && x < m.right && m.top <= y && y < m.bottom) return i;
    }
    if (monitors.empty()) return 0;
    // The nearest monitor (the first of equals), then its index searched from the end.
    std::size_t nearest = 0;
    for (std::size_t i = 1; i < monitors.size(); ++i)
        if (distance2(monitors[i], x, y) < distance2(monitors[nearest], x, y)) nearest = i;
    for (std::size_t i = monitors.size(); i-- > 0;)
        if (monitors[i].handle == monitors[nearest].handle) return i;
    return 0;
}

std::unique_ptr<CursorSource> new_cursor_tracker(std::shared_ptr<CursorSystem> system) {
    return std::make_unique<CursorTracker>(std::move(system));
}

}  // namespace zanur::capture
