// The real engine launcher: a runtime of its own, the platform objects of this machine's
// X display (no screen and no input without one) and the direct-connect listeners.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/app.hpp"
#include "host/net/listen.hpp"

namespace zanur::app {

struct LaunchOptions {
    host::net::ListenSettings listen;
    // Builds the platform objects for one engine start (called on the front end's thread).
    std::function<host::engine::HostPlatform()> platform;
};

EngineLauncher engine_launcher(LaunchOptions options);

// The objects of the X display `display` (the launcher passes $DISPLAY); without a display, or
// when it cannot be opened, none and a permission probe that says the screen cannot be shared
// here. `diagnostics` hears why, in `language`.
host::engine::HostPlatform display_platform(const std::string& display, bool local_system,
                                      const std::function<void(std::string_view)>& diagnostics,
                                      ConsoleLanguage language);

// Opens a web address with the desktop's handler (xdg-open) on a detached thread; the host
// started by the service opens it as the console's user instead. When the handler fails, `say`
// hears one line about it (from that thread).
void open_url(const std::string& url, std::function<void(std::string_view)> say);

}  // namespace zanur::app
