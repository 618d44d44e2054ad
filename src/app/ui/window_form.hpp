// Which form the window takes for an interface state (the normal window or one of the dock's
// forms during a session) and its size in logical pixels.
#pragma once

#include <cstdint>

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

// The size a form takes on a screen whose free area (without its panels) is `room`: never larger
// than that area, so that on a small screen the window takes the room there is and its screens
// scroll. An unknown area (a side of 0) leaves the form's size.
WindowSize fitted(WindowSize form, WindowSize room);

}  // namespace zanur::ui
