#include "vexo/channel/verifier.hpp"

namespace zanur::vexo::channel {

Result<PasswordVerifier, VexoError> make_verifier(ByteView secret, RandomSource& random,
                                                  std::optional<std::uint32_t> iterations) {
    PasswordVerifier verifier;
    if (!random.fill(verifier.salt)) return err(VexoError::random_unavailable());
    verifier.iterations = iterations.value_or(default_pbkdf2_iterations);
    auto key = pbkdf2_hmac_sha256(secret, verifier.salt, verifier.iterations);
    if (!key) return err(key.error());
    verifier.key = *key;
    return verifier;
}

}  // namespace zanur::vexo::channel
