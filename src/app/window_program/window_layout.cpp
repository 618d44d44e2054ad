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

}  // namespace

PlacementPlan plan_placement(const PlacementRequest& r, ScreenPoint current, ui::WindowSize monitor,
                             std::optional<ScreenPoint> saved) {
    using ui::WindowLayout;
    PlacementPlan plan;
    const int mw = static_cast<int>(monitor.width), mh = static_cast<int>(monitor.height);
    const bool from_normal = r.from == WindowLayout::Normal, to_normal = r.to == WindowLayout::Normal;
    if (from_normal && to_normal) return plan;
    if (from_normal) {
        plan.remember_position = true;
        plan.minimum_size = ui::WindowSize{0, 0};
        plan.always_on_top = true;
        plan.resize = r.size;
        plan.move_to = ScreenPoint{right_edge_x(mw, r.size.width, r.margin), clamped_y(dock_top, mh, r.size.height)};
    } else if (!to_normal) {
        plan.resize = r.size;
        plan.move_to = ScreenPoint{right_edge_x(mw, r.size.width, r.margin), clamped_y(current.y, mh, r.size.height)};
    } else {
        // Back to the normal window: where it stood before it was docked, else centred.
        plan.move_to = saved ? *saved
                             : ScreenPoint{std::max((mw - static_cast<int>(r.size.width)) / 2, 0),
                                           std::max((mh - static_cast<int>(r.size.height)) / 2, 0)};
        plan.always_on_top = false;
        plan.minimum_size = ui::normal_window_size;
        plan.resize = r.size;
    }
    return plan;
}

}  // namespace zanur::window_program
