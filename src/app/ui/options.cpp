#include "app/ui/options.hpp"

#include <cstdio>

#include "app/ui/translations.hpp"
#include "common/timefmt.hpp"

namespace zanur::ui {

namespace {

template <class MakeMessage>
std::vector<Choice> permission_rows(std::span<const access::Permission> permissions, access::PermissionSet on, Language language,
                                    MakeMessage make_message) {
    std::vector<Choice> rows;
    for (access::Permission p : permissions)
        rows.push_back(Choice{translate(language, permission_label_key(p)), on.contains(p), make_message(p, on.contains(p))});
    return rows;
}

}  // namespace

std::string_view permission_label_key(access::Permission p) {
    switch (p) {
        case access::Permission::Files: return "permFiles";
        case access::Permission::Clipboard: return "permClipboard";
        case access::Permission::Ai: return "permAi";
        case access::Permission::Exec: return "permExec";
    }
    return "permFiles";
}

std::vector<access::Permission> visible_permissions(std::span<const access::Permission> permissions, bool exec_allowed) {
    std::vector<access::Permission> out;
    for (access::Permission p : permissions) {
        if (p == access::Permission::Ai || (p == access::Permission::Exec && !exec_allowed)) continue;
        out.push_back(p);
    }
    return out;
}

std::vector<std::string> permission_labels(std::span<const access::Permission> permissions, access::PermissionSet set,
                                           Language language) {
    std::vector<std::string> out;
    for (access::Permission p : permissions)
        if (set.contains(p)) out.push_back(translate(language, permission_label_key(p)));
    return out;
}

std::vector<Choice> request_permission_boxes(std::span<const access::Permission> permissions, const UiState& state) {
    return permission_rows(permissions, state.request_permissions, state.language,
                           [](access::Permission p, bool) -> UiMessage { return msg::TogglePermission{p}; });
}

std::vector<Choice> session_permission_toggles(std::span<const access::Permission> permissions, const UiState& state) {
    if (!state.session) return {};
    return permission_rows(permissions, state.session->permissions, state.language,
                           [](access::Permission p, bool) -> UiMessage { return msg::ToggleSessionPermission{p}; });
}

std::vector<Choice> default_permission_toggles(std::span<const access::Permission> permissions, const UiState& state) {
    return permission_rows(permissions, state.default_permissions, state.language,
                           [](access::Permission p, bool on) -> UiMessage { return msg::ToggleDefaultPermission{!on, p}; });
}

const std::array<std::string_view, language_count> native_language_names{
    "العربية", "Français", "English", "简体中文", "हिन्दी", "Español", "Português", "Русский", "বাংলা", "اردو",
    "Bahasa Indonesia", "Deutsch", "日本語", "Türkçe", "한국어", "Italiano", "Tiếng Việt", "فارسی", "Nederlands"};

std::vector<Choice> language_chips(std::span<const Language> languages, const UiState& state) {
    std::vector<Choice> chips;
    for (Language l : languages) {
        if (l >= language_count) continue;
        chips.push_back(Choice{std::string(native_language_names[l]),
                               !state.language_follows_system && state.language == l, msg::SetLanguage{l}});
    }
    return chips;
}

std::vector<Choice> theme_chips(const UiState& state) {
    std::vector<Choice> chips;
    for (const auto& [mode, key] : theme_options)
        chips.push_back(Choice{translate(state.language, key), state.theme == mode, msg::SetTheme{mode}});
    return chips;
}

std::vector<Choice> lifetime_choices(const UiState& state) {
    std::vector<Choice> rows;
    for (const auto& [lifetime, key] : lifetime_options)
        rows.push_back(Choice{translate(state.language, key), state.password_lifetime == lifetime,
                              msg::SetPasswordLifetime{lifetime}});
    return rows;
}

std::vector<Choice> rating_stars(std::uint8_t first, std::uint8_t last, std::uint64_t rating_index,
                                 std::uint8_t current_stars) {
    std::vector<Choice> stars;
    for (unsigned v = first; v <= last; ++v) {
        const auto value = static_cast<std::uint8_t>(v);
        stars.push_back(Choice{std::to_string(v), value <= current_stars, msg::SetRating{rating_index, value}});
    }
    return stars;
}

std::string format_date_dmy(std::uint64_t ms) {
    constexpr std::uint64_t ms_per_day = 86'400'000;
    const timefmt::CivilDate date = timefmt::civil_from_days(static_cast<std::int64_t>(ms / ms_per_day));
    char out[40];
    std::snprintf(out, sizeof out, "%02u/%02u/%04lld", date.day, date.month, static_cast<long long>(date.year));
    return out;
}

std::vector<app::TrustedRow> build_trusted_rows(std::span<const settings::TrustedController> controllers) {
    std::vector<app::TrustedRow> rows;
    for (const auto& c : controllers)
        rows.push_back(app::TrustedRow{c.id, c.name, format_date_dmy(static_cast<std::uint64_t>(c.added_at))});
    return rows;
}

std::vector<std::string_view> permission_words(access::PermissionSet set, bool french) {
    std::vector<std::string_view> words;
    for (access::Permission p : access::all_permissions) {
        if (!set.contains(p)) continue;
        switch (p) {
            case access::Permission::Files: words.push_back(french ? "fichiers" : "files"); break;
            case access::Permission::Clipboard: words.push_back(french ? "presse-papiers" : "clipboard"); break;
            case access::Permission::Ai: words.push_back(french ? "assistant IA" : "AI assistant"); break;
            case access::Permission::Exec: words.push_back(french ? "commandes" : "commands"); break;
        }
    }
    return words;
}

}  // namespace zanur::ui
