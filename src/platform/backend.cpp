#include "platform/backend.hpp"

#include "platform/sim/backend.hpp"

namespace zanur::platform {

// Defined by the X11 backend when it is built; without it the X11 kind is unsupported.
Result<std::shared_ptr<Backend>, PlatformError> open_x11_backend(const BackendOptions& options);

Result<std::shared_ptr<Backend>, PlatformError> open_backend(BackendKind kind, const BackendOptions& options) {
    switch (kind) {
        case BackendKind::Sim: return open_sim_backend(std::make_shared<sim::SimDesktop>());
        case BackendKind::X11: return open_x11_backend(options);
    }
    return err(PlatformError::unsupported());
}

std::shared_ptr<Backend> open_sim_backend(std::shared_ptr<sim::SimDesktop> desktop) {
    return std::make_shared<sim::SimBackend>(std::move(desktop));
}

}  // namespace zanur::platform
