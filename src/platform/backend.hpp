// The one factory of platform objects: a backend (a real X display, or in tests the simulated
// desktop of the zanur_platform_sim library) builds every platform object the host uses.
#pragma once

#include "common/result.hpp"
#include "platform/capture/capturer.hpp"
#include "platform/clipboard/clipboard.hpp"
#include "platform/capture/gpu_readback.hpp"
#include "platform/input/blocker.hpp"
#include "platform/overlay/overlay.hpp"
#include "platform/overlay/privacy_shield.hpp"
#include "platform/capture/cursor_source.hpp"
#include "platform/audio/output.hpp"
#include "platform/display/modes.hpp"
#include "platform/input/input_injector.hpp"
#include "platform/display/lighten.hpp"
#include "platform/input/local_activity.hpp"
#include "platform/permission/permission_probe.hpp"
#include "platform/error.hpp"
#include "platform/audio/sound_capture.hpp"
#include "platform/display/virtual_display.hpp"

#include <memory>
#include <string>

namespace zanur::platform {

enum class BackendKind : std::uint8_t { X11, Sim };

struct BackendOptions {
    // The X display to open; empty means $DISPLAY.
    std::string display;
    // Whether this process counts as the machine's system service (never inferred from uid 0).
    bool runs_as_local_system = false;
};

// Each platform object is a virtual function here, implemented by both backends (the X11 one
// in x11/backend.cpp, the simulated one in sim/backend.cpp); the objects of the other
// platform features join the same way.
class Backend {
public:
    virtual ~Backend() = default;
    virtual BackendKind kind() const = 0;

    // The host builds each object once, in this order, and hands it to the thread that uses it.
    virtual std::unique_ptr<capture::Capturer> new_capturer() = 0;
    virtual std::unique_ptr<input::InputInjector> new_injector() = 0;
    virtual std::unique_ptr<permission::PermissionProbe> new_permission_probe() { return permission::new_permission_probe(); }
    virtual std::unique_ptr<capture::CursorSource> new_cursor_source() = 0;
    // Recovers the changes a crashed host left (state file) before it returns.
    virtual std::unique_ptr<display::DisplayModeControl> new_display_mode() = 0;

    // The local overlay (drawing overlay and input blocker), clipboard and privacy shield; none
    // when the object cannot be made (display gone, window thread not ready in time).
    virtual std::unique_ptr<clipboard::Clipboard> new_clipboard() = 0;
    virtual std::unique_ptr<overlay::OverlayHandle> start_overlay(overlay::OverlayOptions options) = 0;
    virtual std::unique_ptr<input::InputBlocker> new_input_blocker(input::InputBlockerOptions options) = 0;
    virtual std::unique_ptr<overlay::PrivacyShield> new_privacy_shield(overlay::ShieldOptions options) = 0;
    // The device that reads shared capture images back.
    virtual std::shared_ptr<capture::Device> gpu_device() { return capture::memory_device(); }
    // Sound: playback of the controller's microphone, and capture of what the machine plays.
    virtual Result<std::unique_ptr<audio::AudioOutput>, PlatformError> start_audio_output() = 0;
    virtual Result<std::unique_ptr<audio::SoundCapture>, PlatformError> start_sound_capture() = 0;
    // Time since the local user's last keyboard or mouse input.
    virtual std::unique_ptr<input::IdleProbe> new_idle_probe() = 0;
    // Recovers what a crashed host left lightened (state file) before it returns.
    virtual std::unique_ptr<display::Lightener> new_lightener() = 0;
    virtual std::unique_ptr<display::VirtualDisplayControl> new_virtual_display() = 0;
};

// Opens the X11 backend on a display (the simulated one is sim::open_sim_backend, outside the
// production library).
Result<std::shared_ptr<Backend>, PlatformError> open_backend(const BackendOptions& options = {});

}  // namespace zanur::platform
