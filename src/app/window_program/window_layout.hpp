// Where a change of the window's form puts it (the forms are ui/window_form.hpp's).
#pragma once

#include <optional>

#include "app/ui/window_form.hpp"

namespace zanur::window_program {

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint&) const = default;
};

// One change of the window's form, as the window step hands it to the toolkit.
struct PlacementRequest {
    ui::WindowLayout from = ui::WindowLayout::Normal;
    ui::WindowLayout to = ui::WindowLayout::Normal;
    ui::WindowSize size;
    int margin = 8;
};

// What the toolkit does to the window for one request, in this order: remember the position,
// move back to the remembered one, change the level and the size limits, resize, move.
struct PlacementPlan {
    bool remember_position = false;
    std::optional<ScreenPoint> move_to;
    std::optional<bool> always_on_top;
    std::optional<ui::WindowSize> minimum_size;  // set when present; {0, 0} removes it
    std::optional<ui::WindowSize> resize;
    bool nothing() const { return !remember_position && !move_to && !always_on_top && !minimum_size && !resize; }
};

// `current` is where the window stands now; `saved` what an earlier docking remembered.
PlacementPlan plan_placement(const PlacementRequest& request, ScreenPoint current, ui::WindowSize monitor,
                             std::optional<ScreenPoint> saved);

}  // namespace zanur::window_program
