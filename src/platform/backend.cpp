#include "platform/backend.hpp"

namespace zanur::platform {

// Defined by the X11 backend when it is built; without it the X11 kind is unsupported.
Result<std::shared_ptr<Backend>, PlatformError> open_x11_backend(const BackendOptions& options);

Result<std::shared_ptr<Backend>, PlatformError> open_backend(const BackendOptions& options) {
    return open_x11_backend(options);
}

}  // namespace zanur::platform
