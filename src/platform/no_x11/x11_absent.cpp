#include "platform/backend.hpp"

namespace zanur::platform {

// Built without the X client libraries: the X11 backend cannot be opened.
Result<std::shared_ptr<Backend>, PlatformError> open_x11_backend(const BackendOptions&) {
    return err(PlatformError::unsupported());
}

}  // namespace zanur::platform
