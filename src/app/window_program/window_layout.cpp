#include "app/window_program/window_layout.hpp"

#include <algorithm>
#include <cmath>

namespace zanur::window_program {

namespace {

constexpr int dock_top = 48;
constexpr int bottom_margin = 8;

int right_edge_x(int monitor_width, float width, int margin) {
    return std::max(monitor_width - static_cast<int>(std::lround(width)) - margin, 0);
}

int clamped_y(int y, int monitor_height, float height) {
    const int lowest = monitor_height - static_cast<int>(std::lround(height)) - bottom_margin;
    return std::max(std::min(y, lowest), 0);
}

int within(int v, int room, float length) { return std::clamp(v, 0, std::max(room - static_cast<int>(std::lround(length)), 0)); }

ScreenPoint kept_inside(ScreenPoint at, ui::WindowSize size, ui::WindowSize area) {
    if (area.width <= 0 || area.height <= 0) return at;
    return {within(at.x, static_cast<int>(area.width), size.width), within(at.y, static_cast<int>(area.height), size.height)};
}

}  // namespace

PlacementPlan plan_placement(const PlacementRequest& r, ScreenPoint current, ui::WindowSize area,
                             std::optional<ScreenPoint> saved) {
    using ui::WindowLayout;
    PlacementPlan plan;
    const int mw = static_cast<int>(area.width), mh = static_cast<int>(area.height);
    const ui::WindowSize size = ui::fitted(r.size, area);
    const bool from_normal = r.from == WindowLayout::Normal, to_normal = r.to == WindowLayout::Normal;
    if (from_normal && to_normal) return plan;
    if (from_normal) {
        plan.remember_position = true;
        plan.minimum_size = ui::WindowSize{0, 0};
        plan.always_on_top = true;
        plan.resize = size;
        plan.move_to = ScreenPoint{right_edge_x(mw, size.width, r.margin), clamped_y(dock_top, mh, size.height)};
    } else if (!to_normal) {
        plan.resize = size;
        plan.move_to = ScreenPoint{right_edge_x(mw, size.width, r.margin), clamped_y(current.y, mh, size.height)};
    } else {
        // Back to the normal window: where it stood before it was docked (inside the area as it
        // is now), else centred.
        plan.move_to = saved ? kept_inside(*saved, size, area)
                             : ScreenPoint{std::max((mw - static_cast<int>(size.width)) / 2, 0),
                                           std::max((mh - static_cast<int>(size.height)) / 2, 0)};
        plan.always_on_top = false;
        plan.minimum_size = size;
        plan.resize = size;
    }
    return plan;
}

Fit fit_inside(ui::WindowSize form, ScreenPoint current, ui::WindowSize area) {
    const ui::WindowSize size = ui::fitted(form, area);
    return {size, kept_inside(current, size, area)};
}

}  // namespace zanur::window_program
