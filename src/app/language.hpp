// Language and theme choices made at start: the 19 language codes, the system's preferred
// languages, the stored "locale" setting and the words of the command line.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "logic/settings/settings_store.hpp"

namespace zanur::app {

// Index into `language_codes`; `no_language` means no choice.
using Language = std::uint8_t;
inline constexpr Language no_language = 255;
inline constexpr std::array<std::string_view, 19> language_codes{
    "ar", "fr", "en", "zh", "hi", "es", "pt", "ru", "bn", "ur", "id", "de", "ja", "tr", "ko", "it", "vi", "fa", "nl"};
inline constexpr Language language_fr = 1;

// The index of an exact (lower-case, two-byte) code, else `no_language`.
Language language_from_code(std::string_view code);

// The first preferred language name ("fr-FR", "zh-Hans-CN", "pt_BR.UTF-8") whose part before
// the first '-', '.' or '_', lower-cased, is one of the codes.
Language detect_language(std::span<const std::string> preferred_names);

// This system's preferred languages: the entries of LANGUAGE, then the first set of LC_ALL,
// LC_MESSAGES and LANG (the locale that decides the language of messages).
std::vector<std::string> system_language_names();

Language detect_system_language();

// The stored "locale" when it is exactly one of the codes.
Language language_from_settings(const settings::SettingsStore& store);

// Theme choice: 255 none, 1 light, 2 dark.
inline constexpr std::uint8_t no_theme = 255;

// The first argument that is a language code; "dark" wins over "light".
Language language_from_args(std::span<const std::string> args);
std::uint8_t theme_from_args(std::span<const std::string> args);

}  // namespace zanur::app
