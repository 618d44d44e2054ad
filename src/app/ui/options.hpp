// The lists behind the window's choices and permission rows: which permissions are offered,
// their labels, the language, theme and lifetime options, the rating stars, the remembered
// controllers' rows and the plain permission words of console mode. Each choice comes with the
// message its control emits, so the drawing layer only lays them out.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/state.hpp"
#include "logic/settings/settings.hpp"

namespace zanur::ui {

// The translation key of a permission's label ("permFiles", "permClipboard", "permAi", "permExec").
std::string_view permission_label_key(access::Permission p);

// The permissions a screen offers, in the given order: never the AI assistant, and command
// execution only when it is allowed.
std::vector<access::Permission> visible_permissions(std::span<const access::Permission> permissions, bool exec_allowed);

// The translated labels of the listed permissions that are in `set`, in list order.
std::vector<std::string> permission_labels(std::span<const access::Permission> permissions, access::PermissionSet set,
                                           Language language);

// One control of a list: its label, whether it shows as on (ticked, selected, filled) and the
// message it emits.
struct Choice {
    std::string label;
    bool on = false;
    UiMessage message;
};

// The incoming request's check boxes (ticked: in the answer's permissions).
std::vector<Choice> request_permission_boxes(std::span<const access::Permission> permissions, const UiState& state);
// The session screen's switches (on: granted in the running session; none without a session).
std::vector<Choice> session_permission_toggles(std::span<const access::Permission> permissions, const UiState& state);
// The settings panel's default permission switches.
std::vector<Choice> default_permission_toggles(std::span<const access::Permission> permissions, const UiState& state);

// Each language by its own name, shown the same in every language.
extern const std::array<std::string_view, language_count> native_language_names;

inline constexpr std::array<std::pair<settings::ThemeMode, std::string_view>, 3> theme_options{{
    {settings::ThemeMode::System, "themeSystem"},
    {settings::ThemeMode::Light, "themeLight"},
    {settings::ThemeMode::Dark, "themeDark"},
}};

inline constexpr std::array<std::pair<settings::PasswordLifetime, std::string_view>, 3> lifetime_options{{
    {settings::PasswordLifetime::FiveMinutes, "pwLife5"},
    {settings::PasswordLifetime::ThirtyMinutes, "pwLife30"},
    {settings::PasswordLifetime::PerLaunch, "pwLifeLaunch"},
}};

// No chip is selected while the language follows the system.
std::vector<Choice> language_chips(std::span<const Language> languages, const UiState& state);
std::vector<Choice> theme_chips(const UiState& state);
std::vector<Choice> lifetime_choices(const UiState& state);

// The stars first..last of one rating, filled up to the current stars.
std::vector<Choice> rating_stars(std::uint8_t first, std::uint8_t last, std::uint64_t rating_index,
                                 std::uint8_t current_stars);

// The remembered controllers as the settings panel lists them, dated day/month/year (UTC).
std::vector<app::TrustedRow> build_trusted_rows(std::span<const settings::TrustedController> controllers);

// "dd/mm/yyyy" of a time in milliseconds since the Unix epoch, in UTC.
std::string format_date_dmy(std::uint64_t ms);

// The permissions of a set as plain words, in set order, in French or English.
std::vector<std::string_view> permission_words(access::PermissionSet set, bool french);

}  // namespace zanur::ui
