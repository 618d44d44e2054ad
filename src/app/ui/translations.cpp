#include "app/ui/translations.hpp"

namespace zanur::ui {

namespace {

const TranslationEntry* find(TranslationTable table, std::string_view key) {
    for (const auto& entry : table)
        if (entry.key == key) return &entry;  // compares the lengths first
    return nullptr;
}

}  // namespace

std::string_view lookup(std::span<const LanguageTable> tables, Language fallback, Language language,
                        std::string_view key) {
    if (language < tables.size())
        if (const auto* e = find(tables[language].entries, key)) return e->text;
    if (fallback < tables.size())
        if (const auto* e = find(tables[fallback].entries, key)) return e->text;
    return key;
}

std::string translate(Language language, std::string_view key) {
    return std::string(lookup(translation_tables, fallback_language, language, key));
}

std::string translate_with(Language language, std::string_view key, std::string_view placeholder,
                           std::string_view value) {
    const std::string_view text = lookup(translation_tables, fallback_language, language, key);
    const std::string token = "{" + std::string(placeholder) + "}";
    std::string out;
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(token, from)) != std::string_view::npos; from = at + token.size()) {
        out.append(text.substr(from, at - from));
        out.append(value);
    }
    out.append(text.substr(from));
    return out;
}

}  // namespace zanur::ui
