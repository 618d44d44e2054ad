#include "app/language.hpp"

#include <algorithm>
#include <cstdlib>

namespace zanur::app {

Language language_from_code(std::string_view code) {
    for (std::size_t i = 0; i < language_codes.size(); ++i)
        if (language_codes[i] == code) return static_cast<Language>(i);
    return no_language;
}

Language detect_language(std::span<const std::string> preferred_names) {
    for (const auto& name : preferred_names) {
        std::string part = name.substr(0, name.find_first_of("-._"));
        if (part.empty()) continue;
        for (auto& c : part)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (part.size() != 2) continue;
        if (const auto l = language_from_code(part); l != no_language) return l;
    }
    return no_language;
}

std::vector<std::string> system_language_names() {
    std::vector<std::string> out;
    if (const char* list = std::getenv("LANGUAGE"); list && *list) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            out.emplace_back(rest.substr(0, colon));
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* v = std::getenv(var); v && *v) {
            out.emplace_back(v);
            break;
        }
    }
    return out;
}

Language detect_system_language() {
    const auto names = system_language_names();
    return detect_language(names);
}

Language language_from_settings(const settings::SettingsStore& store) {
    const auto value = store.get("locale");
    return value ? language_from_code(*value) : no_language;
}

Language language_from_args(std::span<const std::string> args) {
    for (const auto& a : args)
        if (a.size() == 2)
            if (const auto l = language_from_code(a); l != no_language) return l;
    return no_language;
}

std::uint8_t theme_from_args(std::span<const std::string> args) {
    const auto has = [&](std::string_view w) { return std::find(args.begin(), args.end(), w) != args.end(); };
    if (has("dark")) return 2;
    if (has("light")) return 1;
    return no_theme;
}

}  // namespace zanur::app
