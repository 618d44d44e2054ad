// The X11 backend's clipboard (the CLIPBOARD selection), overlay windows (override-redirect
// ARGB windows that let clicks through), privacy shield windows and input hooks. X11 can keep
// no window out of another client's screen capture and has no low-level hooks on physical
// input: those report it.
#pragma once

#include "platform/clipboard/clipboard.hpp"
#include "platform/input/hooks.hpp"
#include "platform/overlay/overlay.hpp"
#include "platform/overlay/privacy_shield.hpp"

#include <chrono>
#include <memory>
#include <string>

namespace zanur::x11 {

struct ClipboardOptions {
    // How long a read waits for the selection's owner to answer.
    std::chrono::milliseconds owner_timeout{1000};
};

// Nothing when the display cannot be opened.
std::unique_ptr<clipboard::Clipboard> new_clipboard(const std::string& display, ClipboardOptions options = {});
std::unique_ptr<overlay::OverlayWindows> new_overlay_windows(const std::string& display);
std::unique_ptr<overlay::ShieldWindows> new_shield_windows(const std::string& display);
std::unique_ptr<input::HookSystem> new_hook_system();

}  // namespace zanur::x11
