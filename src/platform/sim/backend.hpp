// The simulated backend: every object works on one shared SimDesktop.
#pragma once

#include "platform/backend.hpp"
#include "platform/sim/desktop.hpp"
#include "platform/sim/machine.hpp"

namespace zanur::sim {

class SimBackend final : public platform::Backend {
public:
    explicit SimBackend(std::shared_ptr<SimDesktop> desktop) : desktop_(std::move(desktop)) {}
    platform::BackendKind kind() const override { return platform::BackendKind::Sim; }
    std::unique_ptr<capture::Capturer> new_capturer() override;
    std::unique_ptr<input::InputInjector> new_injector() override;
    std::unique_ptr<capture::CursorSource> new_cursor_source() override;
    std::unique_ptr<display::DisplayModeControl> new_display_mode() override;
    std::unique_ptr<clipboard::Clipboard> new_clipboard() override;
    std::unique_ptr<overlay::OverlayHandle> start_overlay(overlay::OverlayOptions options) override;
    std::unique_ptr<input::InputBlocker> new_input_blocker(input::InputBlockerOptions options) override;
    std::unique_ptr<overlay::PrivacyShield> new_privacy_shield(overlay::ShieldOptions options) override;
    std::shared_ptr<capture::Device> gpu_device() override;
    Result<std::unique_ptr<audio::AudioOutput>, platform::PlatformError> start_audio_output() override;
    Result<std::unique_ptr<audio::SoundCapture>, platform::PlatformError> start_sound_capture() override;
    std::unique_ptr<input::IdleProbe> new_idle_probe() override;
    std::unique_ptr<display::Lightener> new_lightener() override;
    std::unique_ptr<display::VirtualDisplayControl> new_virtual_display() override;

    const std::shared_ptr<SimDesktop>& desktop() const { return desktop_; }
    // The simulated machine's settings, sound and drivers beside the desktop.
    const std::shared_ptr<SimMachine>& machine() const { return machine_; }

private:
    std::shared_ptr<SimDesktop> desktop_;
    std::shared_ptr<SimMachine> machine_ = std::make_shared<SimMachine>();
};

// The simulated backend over a desktop the caller keeps, to drive and inspect it.
std::shared_ptr<platform::Backend> open_sim_backend(std::shared_ptr<SimDesktop> desktop = std::make_shared<SimDesktop>());

}  // namespace zanur::sim
