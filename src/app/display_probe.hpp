// Whether the window can open a display, tried before the toolkit starts: the toolkit ends the
// whole process (SIGABRT) when it can open none of the displays it tries, as happens with a
// DISPLAY left over from a closed session or a WAYLAND_DISPLAY naming a socket that is gone.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/usage.hpp"

namespace zanur::app {

// The two ways of reaching a display, each a value of its own that tests replace.
struct DisplayReach {
    // Connects to the X display of this name (as DISPLAY holds it) and lets it go.
    std::function<bool(const std::string& name)> x_opens;
    // Connects to the Wayland compositor's socket at this path and lets it go.
    std::function<bool(const std::string& path)> wayland_answers;
};

DisplayReach system_display_reach();

using EnvironmentReader = std::function<std::optional<std::string>(const char*)>;

// None when the window can open a display; otherwise the one line to print before console
// mode, naming the display that failed. Only the toolkit's X and Wayland platforms are tried:
// any other platform that QT_QPA_PLATFORM names (offscreen, vnc, …) is the toolkit's business.
std::optional<std::string> window_display_failure(const EnvironmentReader& env, const DisplayReach& reach,
                                                  ConsoleLanguage language);

}  // namespace zanur::app
