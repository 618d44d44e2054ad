#include "platform/backend.hpp"
#include "platform/capture/engine.hpp"
#include "platform/capture/cursor_tracker.hpp"
#include "platform/input/injector.hpp"
#include "platform/x11/systems.hpp"
#include "platform/x11/machine.hpp"
#include "platform/pulse/sound.hpp"
#include "platform/x11/local_objects.hpp"

#include <cstdlib>

namespace zanur::platform {

namespace {

// Each object opens its own connection, since objects move between threads. The backend keeps
// the connection that found the display reachable: an X server whose last client leaves resets
// itself, and a connection opened during that reset fails.
class X11Backend final : public Backend {
public:
    X11Backend(BackendOptions options, std::unique_ptr<x11::Connection> held)
        : options_(std::move(options)), held_(std::move(held)) {}
    BackendKind kind() const override { return BackendKind::X11; }

    std::unique_ptr<capture::Capturer> new_capturer() override {
        auto c = x11::Connection::open(options_.display);
        if (!c) return nullptr;
        return capture::new_capture_engine(x11::new_capture_system(std::move(c)));
    }

    std::unique_ptr<input::InputInjector> new_injector() override {
        auto c = x11::Connection::open(options_.display);
        if (!c) return nullptr;
        return std::make_unique<input::Injector>(x11::new_input_system(std::move(c), options_.runs_as_local_system));
    }

    std::unique_ptr<capture::CursorSource> new_cursor_source() override {
        auto c = x11::Connection::open(options_.display);
        if (!c) return nullptr;
        return new_cursor_tracker(x11::new_cursor_system(std::move(c)));
    }

    std::unique_ptr<display::DisplayModeControl> new_display_mode() override { return x11::new_display_mode(options_); }
    Result<std::unique_ptr<audio::AudioOutput>, PlatformError> start_audio_output() override {
        return pulse::start_audio_output();
    }
    Result<std::unique_ptr<audio::SoundCapture>, PlatformError> start_sound_capture() override {
        return pulse::start_sound_capture();
    }
    std::unique_ptr<input::IdleProbe> new_idle_probe() override { return x11::new_idle_probe(options_); }
    std::unique_ptr<display::Lightener> new_lightener() override { return x11::new_lightener(); }
    std::unique_ptr<display::VirtualDisplayControl> new_virtual_display() override {
        return x11::new_virtual_display(options_);
    }

    std::unique_ptr<clipboard::Clipboard> new_clipboard() override { return x11::new_clipboard(options_.display); }
    std::unique_ptr<overlay::OverlayHandle> start_overlay(overlay::OverlayOptions o) override {
        return overlay::start_overlay([d = options_.display] { return x11::new_overlay_windows(d); }, std::move(o));
    }
    std::unique_ptr<input::InputBlocker> new_input_blocker(input::InputBlockerOptions o) override {
        return input::new_input_blocker([] { return x11::new_hook_system(); }, o);
    }
    std::unique_ptr<overlay::PrivacyShield> new_privacy_shield(overlay::ShieldOptions o) override {
        return overlay::new_privacy_shield([d = options_.display] { return x11::new_shield_windows(d); },
                                            [] { return x11::new_hook_system(); }, o);
    }

private:
    BackendOptions options_;
    std::unique_ptr<x11::Connection> held_;
};

}  // namespace

Result<std::shared_ptr<Backend>, PlatformError> open_x11_backend(const BackendOptions& options) {
    // The display must be reachable now; objects made later open their own connections to it.
    auto held = x11::Connection::open(options.display);
    if (!held) return err(PlatformError::unsupported());
    return std::shared_ptr<Backend>(std::make_shared<X11Backend>(options, std::move(held)));
}

}  // namespace zanur::platform
