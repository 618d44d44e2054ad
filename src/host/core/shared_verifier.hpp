// The password verifier as the engine publishes it and the handshakes and the controller
// registry share it: one immutable value, reference-counted; and its derivation from a password.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "vexo/error.hpp"

#include "vexo/channel/verifier.hpp"

namespace zanur::host::core {

using SharedVerifier = std::shared_ptr<const vexo::channel::PasswordVerifier>;

// Derives the password verifier with a fresh salt and then zeroes the password's whole buffer.
// Blocking.
Result<vexo::channel::PasswordVerifier, vexo::VexoError> derive_verifier(std::string password,
                                                                std::optional<std::uint32_t> iterations);

}  // namespace zanur::host::core
