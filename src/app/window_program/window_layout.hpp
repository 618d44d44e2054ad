// Which form the window takes for an interface state (the normal window or one of the dock's
// forms during a session), its size in logical pixels, and where a form change puts it.
#pragma once

#include <cstdint>
#include <optional>

#include "app/ui/state.hpp"

namespace zanur::ui {

enum class WindowLayout : std::uint8_t { Normal = 0, Dock = 1, DockWithChat = 2, DockWithNotice = 3, Collapsed = 4 };

struct WindowSize {
    float width = 0, height = 0;
    bool operator==(const WindowSize&) const = default;
};

inline constexpr WindowSize normal_window_size{576, 720};

WindowLayout window_layout(const UiState& state);
WindowSize window_size_for(const UiState& state);

}  // namespace zanur::ui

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
