// Where a change of the window's form puts it (the forms are ui/window_form.hpp's). Every position
// is relative to the top-left corner of the screen's free area (the monitor without its panels),
// and the window never extends beyond that area: a form larger than it takes the room there is.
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

// `current` is where the window stands now; `saved` what an earlier docking remembered; `area` the
// size of the screen's free area.
PlacementPlan plan_placement(const PlacementRequest& request, ScreenPoint current, ui::WindowSize area,
                             std::optional<ScreenPoint> saved);

// A window of the form's size kept inside the free area when the window appears or the area
// changes (a panel, another monitor, a new resolution): its size fitted to the area and its
// position moved just enough to bring it inside.
struct Fit {
    ui::WindowSize size;
    ScreenPoint position;
    bool operator==(const Fit&) const = default;
};
Fit fit_inside(ui::WindowSize form, ScreenPoint current, ui::WindowSize area);

}  // namespace zanur::window_program
