#include "platform/sim/backend.hpp"
#include "platform/sim/local_objects.hpp"

namespace zanur::sim {

std::unique_ptr<clipboard::Clipboard> SimBackend::new_clipboard() { return sim::new_clipboard(desktop_); }

std::unique_ptr<overlay::OverlayHandle> SimBackend::start_overlay(overlay::OverlayOptions options) {
    return overlay::start_overlay([d = desktop_] { return new_overlay_windows(d); }, std::move(options));
}

std::unique_ptr<input::InputBlocker> SimBackend::new_input_blocker(input::InputBlockerOptions options) {
    return input::new_input_blocker([d = desktop_] { return new_hook_system(d); }, options);
}

std::unique_ptr<overlay::PrivacyShield> SimBackend::new_privacy_shield(overlay::ShieldOptions options) {
    return overlay::new_privacy_shield([d = desktop_] { return new_shield_windows(d); },
                                        [d = desktop_] { return new_hook_system(d); }, options);
}

std::shared_ptr<capture::Device> SimBackend::gpu_device() {
    // The simulated images live in memory, so any device instance reads them.
    return std::make_shared<SimGpuDevice>();
}

}  // namespace zanur::sim
