// The password verifier as the engine publishes it and the handshakes and the controller
// registry share it: one immutable value, reference-counted.
#pragma once

#include <memory>

#include "vexo/channel/verifier.hpp"

namespace zanur::host::core {

using SharedVerifier = std::shared_ptr<const vexo::channel::PasswordVerifier>;

}  // namespace zanur::host::core
