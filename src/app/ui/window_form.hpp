// Which form the window takes for an interface state (the normal window or one of the dock's
// forms during a session) and its size in logical pixels.
#pragma once

#include <cstdint>

#include "app/ui/kit/layout.hpp"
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

// The size the window takes for a state on a screen whose free area is `room`: the form's size,
// the dock grown as far as the area lets it where what it shows needs more height than its form
// gives it (two technicians, a join request, a refused code beside the chat), then fitted.
WindowSize window_size_in(const UiState& state, WindowSize room, const kit::TextMeasurer& measurer);

}  // namespace zanur::ui
