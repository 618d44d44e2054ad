// The password verifier: a PBKDF2-HMAC-SHA256 key of the session secret with its salt and
// iteration count. The host keeps only this, never the password.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "common/clock.hpp"
#include "common/result.hpp"
#include "vexo/channel/crypto.hpp"
#include "vexo/error.hpp"
#include "vexo/channel/secret.hpp"

namespace zanur::vexo::channel {

inline constexpr std::uint32_t default_pbkdf2_iterations = 120'000;

struct PasswordVerifier {
    SecretKey key;
    std::array<std::uint8_t, 16> salt{};
    std::uint32_t iterations = default_pbkdf2_iterations;
};


// Draws a 16-byte salt and stretches the secret (120,000 iterations unless told otherwise).
// Slow by design: run it on a blocking pool, never on the event loop. The caller wipes its
// copy of the secret once this returns.
Result<PasswordVerifier, VexoError> make_verifier(ByteView secret, RandomSource& random,
                                                  std::optional<std::uint32_t> iterations = std::nullopt);

}  // namespace zanur::vexo::channel
