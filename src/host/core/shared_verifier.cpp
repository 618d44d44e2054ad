#include "host/core/shared_verifier.hpp"

#include <span>

#include "common/clock.hpp"
#include "host/core/wiped_text.hpp"

namespace zanur::host::core {

Result<vexo::channel::PasswordVerifier, vexo::VexoError> derive_verifier(std::string password,
                                                                std::optional<std::uint32_t> iterations) {
    OsRandom random;
    auto r = vexo::channel::make_verifier(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()), random,
        iterations);
    wipe_capacity(password);
    return r;
}

}  // namespace zanur::host::core
