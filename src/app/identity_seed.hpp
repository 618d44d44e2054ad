// The host identity kept in the settings as "vexoIdentitySeed": 32 bytes as 64 hex digits.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/clock.hpp"
#include "logic/settings/settings_store.hpp"
#include "vexo/channel/identity.hpp"
#include "vexo/channel/secret.hpp"

namespace zanur::app {

inline constexpr std::string_view identity_seed_key = "vexoIdentitySeed";

// The seed when the text is exactly 64 hexadecimal digits (either case).
std::optional<vexo::channel::SecretKey> parse_identity_seed(std::string_view text);

// Lower-case hexadecimal, two digits per byte.
std::string identity_seed_text(const vexo::channel::SecretKey& seed);

// The stored identity, or a new one (stored, a storage failure ignored) when the stored
// text is absent or unusable; none when no randomness is available for a new one.
std::shared_ptr<const vexo::channel::HostIdentity> load_or_create_identity(settings::SettingsStore& store,
                                                                  RandomSource& random);

}  // namespace zanur::app
