// PrivacyShield: blanks the host's physical screens while the technician works: every monitor
// is covered by an opaque black window with a title and a subtitle, kept out of the screen
// capture so the technician still sees the desktop; local input can be blocked at the same
// time and the computer is kept awake. The windows belong to the thread "zanur-privacy";
// Ctrl+Alt+Esc takes the shield down locally.
#pragma once

#include "common/result.hpp"
#include "platform/input/blocker.hpp"
#include "platform/input/hooks.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zanur::overlay {

class PrivacyShield {
public:
    virtual ~PrivacyShield() = default;
    // Shows (or updates) the shield; a failed show leaves no window, hook or wake request behind.
    virtual Result<void, std::string> show(const std::string& title, const std::string& subtitle, bool block_input) = 0;
    virtual void hide() = 0;
    // Whether the shield ended by itself (escape combination, failed rebuild) since last asked.
    virtual bool take_stopped() = 0;
};

struct ShieldRect {
    std::int32_t left = 0, top = 0, right = 0, bottom = 0;
    friend bool operator==(const ShieldRect&, const ShieldRect&) = default;
};

// What the shield thread needs of the window system. Built on the shield thread, used only there.
class ShieldWindows {
public:
    using Handle = std::uint64_t;
    virtual ~ShieldWindows() = default;

    virtual std::vector<ShieldRect> monitor_rects() = 0;  // in the system's enumeration order
    // False when this system can keep no window out of screen captures.
    virtual bool capture_exclusion_possible() { return true; }
    // A hidden, topmost, click-through window that never takes the focus; the error is the system's text.
    virtual Result<Handle, std::string> create(const ShieldRect& rect) = 0;
    virtual void set_opaque(Handle window) = 0;
    virtual bool exclude_from_capture(Handle window) = 0;
    virtual void show(Handle window, const ShieldRect& rect) = 0;
    virtual std::optional<ShieldRect> rect_of(Handle window) = 0;
    // Paints black with `shield_texts()` centred.
    virtual void repaint(Handle window) = 0;
    virtual void raise(Handle window) = 0;
    virtual void destroy(Handle window) = 0;
    // Keeps the display and the system on, or lets them sleep again.
    virtual void keep_awake(bool on) = 0;

    virtual int event_fd() { return -1; }
    virtual void dispatch() {}
    std::function<void()> on_display_change;
};

struct ShieldTexts {
    std::string title, subtitle;
};

// The texts the shield windows paint (process-wide, under a mutex).
ShieldTexts shield_texts();

// Where a shield window paints its texts, for a client area and the title's measured height
// (word-wrapped in the title box's width).
struct ShieldLayout {
    ShieldRect title, subtitle;
};
ShieldLayout shield_layout(const ShieldRect& client, std::int32_t title_height);

// Set when the shield ended without a hide command; cleared by take_stopped and show.
std::atomic<bool>& shield_stopped_flag();

struct ShieldOptions {
    std::chrono::milliseconds start_timeout{5000};
    std::chrono::milliseconds reply_timeout{5000};
    std::chrono::milliseconds raise_interval{1000};
    input::HookFlags* flags = &input::hook_flags();
};

using ShieldWindowsFactory = std::function<std::unique_ptr<ShieldWindows>()>;

// None when the shield thread cannot start or does not report within the start timeout.
std::unique_ptr<PrivacyShield> new_privacy_shield(ShieldWindowsFactory make_windows, input::HookSystemFactory make_hooks,
                                                  ShieldOptions options = {});

}  // namespace zanur::overlay
