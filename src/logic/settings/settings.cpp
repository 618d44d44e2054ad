#include "logic/settings/settings.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "common/timefmt.hpp"
#include "logic/json_text/json_text.hpp"

namespace zanur::settings {
namespace {

constexpr std::string_view key_trusted = "trustedControllers";
constexpr std::string_view key_locale = "locale";
constexpr std::string_view key_theme = "themeMode";
constexpr std::string_view key_lifetime = "passwordLifetime";
constexpr std::string_view key_require_approval = "requireApproval";
constexpr std::string_view key_allow_exec = "allowExec";
constexpr std::string_view key_mask = "maskCopiedPassword";
constexpr std::string_view key_simulated = "debug.simulatedTransport";

std::string permission_key(access::Permission p) { return "defaultPermission." + std::string(access::permission_name(p)); }

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

// Changes a field and saves it. A failed save is reported, and the new value still holds for
// this run: the engine and the screen were told of it, and a revocation must not come undone.
template <class T>
StoreResult save_field(Settings& s, T& field, T value, std::string_view key, std::string_view text) {
    field = std::move(value);
    return s.store->set(key, text);
}

}  // namespace

std::string_view theme_mode_text(ThemeMode m) {
    switch (m) {
        case ThemeMode::Light: return "light";
        case ThemeMode::Dark: return "dark";
        case ThemeMode::System: break;
    }
    return "system";
}

std::string_view password_lifetime_text(PasswordLifetime l) {
    switch (l) {
        case PasswordLifetime::FiveMinutes: return "fiveMinutes";
        case PasswordLifetime::PerLaunch: return "perLaunch";
        case PasswordLifetime::ThirtyMinutes: break;
    }
    return "thirtyMinutes";
}

Settings load(StoreHandle store, ClockHandle clock) {
    Settings s;
    s.store = std::move(store);
    s.clock = std::move(clock);
    const SettingsStore& st = *s.store;

    const auto locale = st.get(key_locale);
    if (locale == "ar") s.locale = Locale::Ar;
    else if (locale == "en") s.locale = Locale::En;
    else s.locale = Locale::Fr;

    const auto theme = st.get(key_theme);
    if (theme == "light") s.theme_mode = ThemeMode::Light;
    else if (theme == "dark") s.theme_mode = ThemeMode::Dark;
    else s.theme_mode = ThemeMode::System;

    s.mask_copied_password = st.get(key_mask) != "false";

    const auto lifetime = st.get(key_lifetime);
    if (lifetime == "fiveMinutes") s.password_lifetime = PasswordLifetime::FiveMinutes;
    else if (lifetime == "perLaunch") s.password_lifetime = PasswordLifetime::PerLaunch;
    else s.password_lifetime = PasswordLifetime::ThirtyMinutes;

    s.require_approval = st.get(key_require_approval) == "true";
    s.allow_exec = st.get(key_allow_exec) != "false";

    s.default_permission = access::PermissionSet::all();
    for (access::Permission p : access::all_permissions)
        if (st.get(permission_key(p)) == "false") s.default_permission.erase(p);

    s.simulated_transport = st.get(key_simulated) == "true";

    if (auto text = st.get(key_trusted)) s.trusted_controllers = parse_trusted_controllers(*text);
    return s;
}

StoreResult set_allow_exec(Settings& s, bool flag) {
    return save_field(s, s.allow_exec, flag, key_allow_exec, bool_text(flag));
}

StoreResult set_require_approval(Settings& s, bool flag) {
    return save_field(s, s.require_approval, flag, key_require_approval, bool_text(flag));
}

StoreResult set_mask_copied_password(Settings& s, bool flag) {
    return save_field(s, s.mask_copied_password, flag, key_mask, bool_text(flag));
}

StoreResult set_theme_mode(Settings& s, ThemeMode mode) {
    return save_field(s, s.theme_mode, mode, key_theme, theme_mode_text(mode));
}

StoreResult set_password_lifetime(Settings& s, PasswordLifetime lifetime) {
    return save_field(s, s.password_lifetime, lifetime, key_lifetime, password_lifetime_text(lifetime));
}

StoreResult set_default_permission(Settings& s, access::Permission p, bool enabled) {
    access::PermissionSet next = s.default_permission;
    if (enabled) next.insert(p);
    else next.erase(p);
    return save_field(s, s.default_permission, next, permission_key(p), bool_text(enabled));
}

StoreResult revoke_trusted_controller(Settings& s, std::string_view id) {
    const auto removed = std::erase_if(s.trusted_controllers, [&](const TrustedController& t) { return t.id == id; });
    if (removed == 0) return {};
    return write_trusted_controllers(s);
}

StoreResult write_trusted_controllers(const Settings& s) {
    return s.store->set(key_trusted, serialize_trusted_controllers(s.trusted_controllers));
}

std::string serialize_trusted_controllers(const std::vector<TrustedController>& list) {
    std::string out = "[";
    bool first = true;
    for (const auto& t : list) {
        if (!first) out += ',';
        first = false;
        out += "{\"addedAt\":";
        json_text::append_string(out, timefmt::iso8601_utc_millis(t.added_at));
        out += ",\"id\":";
        json_text::append_string(out, t.id);
        out += ",\"name\":";
        json_text::append_string(out, t.name);
        out += '}';
    }
    out += ']';
    return out;
}

std::vector<TrustedController> parse_trusted_controllers(std::string_view text) {
    std::vector<TrustedController> out;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(text, ec);
    if (ec || !v.is_array()) return out;
    for (const auto& element : v.as_array()) {
        if (!element.is_object()) continue;
        const auto& obj = element.as_object();
        const auto* id = obj.if_contains("id");
        const auto* name = obj.if_contains("name");
        const auto* added = obj.if_contains("addedAt");
        if (!id || !name || !added || !id->is_string() || !name->is_string() || !added->is_string()) continue;
        const auto& id_s = id->get_string();
        const auto& added_s = added->get_string();
        if (id_s.empty()) continue;
        auto at = timefmt::parse_iso8601_utc_millis(std::string_view(added_s.data(), added_s.size()));
        if (!at) continue;
        out.push_back({std::string(id_s.data(), id_s.size()),
                       std::string(name->get_string().data(), name->get_string().size()), *at});
    }
    return out;
}

std::optional<std::string> strip_device_prefix(std::string_view label) {
    constexpr std::string_view prefix = "device:";
    if (label.size() <= prefix.size() || !label.starts_with(prefix)) return std::nullopt;
    return std::string(label.substr(prefix.size()));
}

}  // namespace zanur::settings
