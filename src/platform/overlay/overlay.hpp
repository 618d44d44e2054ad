// The drawing overlay: transparent, click-through, always-on-top windows, one per monitor that
// has something to show, owned by the thread "zanur-overlay", through which the person at the
// host sees the technician's pointer and marks. The host hands each new state to the handle.
#pragma once

#include "common/result.hpp"
#include "platform/overlay/state.hpp"
#include "platform/display/screens.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zanur::overlay {

class OverlayHandle {
public:
    virtual ~OverlayHandle() = default;
    // Hands a copy of the state to the overlay thread; updates arriving faster than it
    // redraws cost one redraw, of the newest state. The error is the system's text.
    virtual Result<void, std::string> update(const OverlayState& state) = 0;
};

// What the overlay thread needs of the window system. Built on the overlay thread and used
// only there.
class OverlayWindows {
public:
    using Handle = std::uint64_t;
    virtual ~OverlayWindows() = default;

    virtual std::vector<display::MonitorRecord> monitors() = 0;  // primary first
    virtual double monitor_scale(const display::MonitorRecord& monitor) = 0;
    // A hidden, topmost, click-through window over the monitor that never takes the focus.
    virtual std::optional<Handle> create(const display::MonitorRecord& monitor) = 0;
    // Keeps the window out of screen captures; false when the system cannot.
    virtual bool exclude_from_capture(Handle window) = 0;
    // Shows premultiplied B, G, R, A pixels of the monitor's size, blended per pixel.
    virtual void present(Handle window, const display::MonitorRecord& monitor, std::span<const std::uint8_t> pixels) = 0;
    virtual void show(Handle window, const display::MonitorRecord& monitor) = 0;
    virtual void hide(Handle window) = 0;
    // Back on top of the other topmost windows.
    virtual void raise(Handle window) = 0;
    virtual void destroy(Handle window) = 0;

    // A descriptor that turns readable when the system has events for `dispatch`; -1 for none.
    virtual int event_fd() { return -1; }
    // Handles pending system events; calls `on_display_change` when the monitors changed.
    virtual void dispatch() {}
    std::function<void()> on_display_change;
};

// Whether the environment value of ZANUR_OVERLAY_CAPTURE lets captures see the overlay
// (exactly "1").
bool overlay_capture_allowed(const char* value);

struct OverlayOptions {
    std::chrono::milliseconds start_timeout{5000};
    std::chrono::milliseconds raise_interval{1000};
    // Reads an environment variable (nullptr when unset).
    std::function<const char*(const char*)> getenv;
};

// The state kept by the overlay thread and the applying of a new state; one per thread.
class OverlayApplier {
public:
    OverlayApplier(OverlayWindows& windows, OverlayOptions options);
    ~OverlayApplier();

    void apply(const OverlayState& state);
    // The last applied state again (after the monitors changed).
    void reapply();
    void raise_shown();
    bool timer_running() const { return timer_; }
    bool disabled() const { return disabled_; }

private:
    struct Slot;
    void destroy_slot(Slot& slot);

    OverlayWindows& windows_;
    OverlayOptions options_;
    OverlayState last_;
    std::vector<Slot> slots_;
    bool timer_ = false;
    bool disabled_ = false;
};

using OverlayWindowsFactory = std::function<std::unique_ptr<OverlayWindows>()>;

// Starts the overlay thread and waits for it to report; none when it cannot be started, its
// window system cannot be made, or it does not report within the start timeout.
std::unique_ptr<OverlayHandle> start_overlay(OverlayWindowsFactory make_windows, OverlayOptions options = {});

}  // namespace zanur::overlay
