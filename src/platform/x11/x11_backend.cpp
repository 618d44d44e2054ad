#include "platform/backend.hpp"

namespace zanur::platform {

Result<std::shared_ptr<Backend>, PlatformError> open_x11_backend(const BackendOptions&) {
    return err(PlatformError::unsupported());
}

}  // namespace zanur::platform
