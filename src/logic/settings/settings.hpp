// The user's settings in memory, read from a settings store at start-up and written back
// through it on every change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.hpp"
#include "logic/access/permission.hpp"
#include "logic/settings/settings_store.hpp"

namespace zanur::settings {

enum class Locale : std::uint8_t { Ar = 0, Fr = 1, En = 2 };
enum class ThemeMode : std::uint8_t { System = 0, Light = 1, Dark = 2 };
enum class PasswordLifetime : std::uint8_t { FiveMinutes = 0, ThirtyMinutes = 1, PerLaunch = 2 };

// A technician whose controller the user chose to trust.
struct TrustedController {
    std::string id;  // never empty
    std::string name;
    std::int64_t added_at = 0;  // ms since the epoch
    bool operator==(const TrustedController&) const = default;
};

struct Settings {
    std::vector<TrustedController> trusted_controllers;
    Locale locale = Locale::Fr;
    ThemeMode theme_mode = ThemeMode::System;
    PasswordLifetime password_lifetime = PasswordLifetime::ThirtyMinutes;
    bool require_approval = false;
    bool allow_exec = true;
    bool mask_copied_password = true;
    bool simulated_transport = false;
    access::PermissionSet default_permission = access::PermissionSet::all();
    StoreHandle store;
    ClockHandle clock;
};

// Reads every key once and applies its rule; a missing or unusable value gives the default.
Settings load(StoreHandle store, ClockHandle clock);

// Setters: the field changes only when the store saved the new value; on failure the field
// keeps its earlier value and the store's error text is returned, so that a change the disk
// refused never looks applied.
[[nodiscard]] StoreResult set_allow_exec(Settings& s, bool flag);
[[nodiscard]] StoreResult set_require_approval(Settings& s, bool flag);
[[nodiscard]] StoreResult set_mask_copied_password(Settings& s, bool flag);
[[nodiscard]] StoreResult set_theme_mode(Settings& s, ThemeMode mode);
[[nodiscard]] StoreResult set_password_lifetime(Settings& s, PasswordLifetime lifetime);
[[nodiscard]] StoreResult set_default_permission(Settings& s, access::Permission p, bool enabled);
// Removes every trusted controller with this id; writes only when one was removed.
[[nodiscard]] StoreResult revoke_trusted_controller(Settings& s, std::string_view id);
[[nodiscard]] StoreResult write_trusted_controllers(const Settings& s);

// The stored form of the list: a compact JSON array of {"addedAt","id","name"} objects.
std::string serialize_trusted_controllers(const std::vector<TrustedController>& list);
std::vector<TrustedController> parse_trusted_controllers(std::string_view text);

// "device:abc" gives "abc"; the bare prefix or any other label gives nothing.
std::optional<std::string> strip_device_prefix(std::string_view label);

std::string_view theme_mode_text(ThemeMode m);
std::string_view password_lifetime_text(PasswordLifetime l);

}  // namespace zanur::settings
