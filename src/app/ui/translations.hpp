// The interface texts of the 19 languages (compiled-in tables) and their lookup with the French
// fall-back and placeholder substitution.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "app/ui/language_index.hpp"

namespace zanur::ui {

struct TranslationEntry {
    std::string_view key;
    std::string_view text;
};

using TranslationTable = std::span<const TranslationEntry>;

struct LanguageTable {
    std::string_view code;
    TranslationTable entries;
};

// Every table holds the same keys in the same order; index = Language. Generated at build time.
extern const std::array<LanguageTable, language_count> translation_tables;

// French: the reference language and the fall-back of every other table.
inline constexpr Language fallback_language = 1;

// The text of `key`: from the table of `language`, else from the fall-back table, else the key
// itself. A language outside the tables reads the fall-back table.
std::string translate(Language language, std::string_view key);

// `translate` with every "{placeholder}" replaced by `value`, left to right; the inserted value is
// not scanned again.
std::string translate_with(Language language, std::string_view key, std::string_view placeholder,
                           std::string_view value);

// The lookup over given tables (index = language; `fallback` indexes them too).
std::string_view lookup(std::span<const LanguageTable> tables, Language fallback, Language language,
                        std::string_view key);

}  // namespace zanur::ui
