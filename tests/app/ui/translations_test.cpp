#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "app/language.hpp"
#include "app/ui/translations.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui;

constexpr std::size_t key_count = 206;

// The "{name}" tokens of a text, in order, and whether every brace belongs to one.
std::vector<std::string> placeholders(std::string_view text, bool& stray_brace) {
    std::vector<std::string> out;
    stray_brace = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '}') stray_brace = true;
        if (text[i] != '{') continue;
        const auto end = text.find('}', i);
        if (end == std::string_view::npos) {
            stray_brace = true;
            break;
        }
        out.emplace_back(text.substr(i, end - i + 1));
        i = end;
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(Translations, EveryTableHoldsTheFrenchKeysInOrderWithText) {
    const auto& french = translation_tables[fallback_language].entries;
    ASSERT_EQ(french.size(), key_count);
    std::set<std::string_view> unique;
    for (const auto& e : french) unique.insert(e.key);
    EXPECT_EQ(unique.size(), key_count);
    for (std::size_t l = 0; l < translation_tables.size(); ++l) {
        const auto& table = translation_tables[l];
        EXPECT_EQ(table.code, app::language_codes[l]);
        ASSERT_EQ(table.entries.size(), key_count) << table.code;
        for (std::size_t i = 0; i < key_count; ++i) {
            EXPECT_EQ(table.entries[i].key, french[i].key) << table.code << " entry " << i;
            EXPECT_FALSE(table.entries[i].text.empty()) << table.code << " " << french[i].key;
            EXPECT_EQ(table.entries[i].text.find('\n'), std::string_view::npos) << table.code << " " << french[i].key;
        }
    }
}

TEST(Translations, EveryTextHoldsTheFrenchPlaceholders) {
    const auto& french = translation_tables[fallback_language].entries;
    std::size_t with_placeholder = 0;
    for (const auto& table : translation_tables) {
        for (std::size_t i = 0; i < key_count; ++i) {
            bool french_stray = false, stray = false;
            const auto expected = placeholders(french[i].text, french_stray);
            const auto found = placeholders(table.entries[i].text, stray);
            EXPECT_EQ(found, expected) << table.code << " " << french[i].key << ": " << table.entries[i].text;
            EXPECT_FALSE(stray) << table.code << " " << french[i].key;
            if (!expected.empty()) ++with_placeholder;
        }
    }
    // 14 keys carry a placeholder, in each of the 19 tables.
    EXPECT_EQ(with_placeholder, 14u * translation_tables.size());
}

// The French texts address the person as "vous", every one of them: a single "tu" among them
// ("Vérifie ta connexion") reads as a slip.
TEST(Translations, TheFrenchTextsAddressThePersonAsVous) {
    const std::set<std::string> familiar = {"tu", "ta", "ton", "tes", "toi", "te"};
    for (const auto& entry : translation_tables[fallback_language].entries) {
        std::string word;
        const auto check = [&] {
            std::string lower;
            for (char c : word) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            EXPECT_EQ(familiar.count(lower), 0u) << entry.key << ": " << entry.text;
            word.clear();
        };
        for (const char c : entry.text) {
            // Letters of any script go on; ASCII spaces, punctuation and apostrophes end a word.
            if ((c & 0x80) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) word += c;
            else check();
        }
        check();
    }
}

// The two buttons about control say what moves and, handing it over, to whom: each names control
// (by the stem both names share where the language bends the word: "Steuerung", "steuern") and
// the handing over names the technician.
TEST(Translations, BothDirectionsOfControlSayWhatTheyDo) {
    struct Words {
        std::string_view code, control, technician;
    };
    const Words words[] = {
        {"ar", "التحكم", "فني"},          {"fr", "contrôle", "technicien"},   {"en", "control", "technician"},
        {"zh", "控制", "技术人员"},        {"hi", "नियंत्रण", "तकनीशियन"},      {"es", "control", "técnico"},
        {"pt", "control", "técnico"},     {"ru", "управлени", "техник"},       {"bn", "নিয়ন্ত্রণ", "টেকনিশিয়ান"},
        {"ur", "کنٹرول", "ٹیکنیشن"},      {"id", "endali", "teknisi"},       {"de", "teuer", "Techniker"},
        {"ja", "操作", "技術者"},          {"tr", "ontrol", "teknisyen"},      {"ko", "제어", "기술자"},
        {"it", "controllo", "tecnico"},   {"vi", "điều khiển", "kỹ thuật viên"}, {"fa", "کنترل", "تکنسین"},
        {"nl", "estu", "echnicus"},
    };
    ASSERT_EQ(std::size(words), app::language_codes.size());
    for (const Words& w : words) {
        const Language l = app::language_from_code(w.code);
        ASSERT_NE(l, app::no_language) << w.code;
        const std::string take = translate(l, "takeBack"), give = translate(l, "giveBack");
        EXPECT_NE(take.find(w.control), std::string::npos) << w.code << ": " << take;
        EXPECT_NE(give.find(w.control), std::string::npos) << w.code << ": " << give;
        EXPECT_NE(give.find(w.technician), std::string::npos) << w.code << ": " << give;
    }
}

TEST(Translations, LookupPicksTheChosenLanguage) {
    EXPECT_EQ(translate(2, "retry"), "Retry");
    EXPECT_EQ(translate(1, "retry"), "Réessayer");
    EXPECT_EQ(translate(2, "title"), "Let a technician help you");
    EXPECT_EQ(translate(2, "chat.title"), "Chat");  // not the longer key's text nor "title"'s
    EXPECT_EQ(translate(2, "revoke"), "Revoke");
    EXPECT_EQ(translate(2, "revokeTitle"), "Revoke this controller?");
    EXPECT_EQ(translate(200, "retry"), "Réessayer");  // no such table: the French one
}

TEST(Translations, UnknownKeysComeBackAsThemselves) {
    for (Language l = 0; l < language_count; ++l) {
        EXPECT_EQ(translate(l, "no.such.key"), "no.such.key");
        EXPECT_EQ(translate(l, ""), "");
        EXPECT_EQ(translate(l, "Retry"), "Retry");  // keys are compared byte for byte
    }
}

TEST(Translations, AKeyMissingFromATableFallsBackToTheFallbackTable) {
    const TranslationEntry partial[] = {{"a", "A-en"}};
    const TranslationEntry fallback[] = {{"a", "A-fr"}, {"b", "B-fr"}, {"bb", "BB-fr"}};
    const LanguageTable tables[] = {{"en", partial}, {"fr", fallback}};
    EXPECT_EQ(lookup(tables, 1, 0, "a"), "A-en");
    EXPECT_EQ(lookup(tables, 1, 0, "b"), "B-fr");
    EXPECT_EQ(lookup(tables, 1, 0, "bb"), "BB-fr");
    EXPECT_EQ(lookup(tables, 1, 0, "c"), "c");
    EXPECT_EQ(lookup(tables, 1, 7, "a"), "A-fr");
}

TEST(Translations, SubstitutionReplacesEveryTokenOnce) {
    EXPECT_EQ(translate_with(2, "acceptIn", "n", "5"), "Accept in 5 s");
    EXPECT_EQ(translate_with(1, "update.downloading", "p", "42"), "Téléchargement de la mise à jour… 42 %");
    EXPECT_EQ(translate_with(2, "join.title", "name", "Ann"), "Ann is asking to join the session");
    EXPECT_EQ(translate_with(2, "acceptIn", "p", "5"), "Accept in {n} s");        // not the text's placeholder
    EXPECT_EQ(translate_with(2, "acceptIn", "n", "{n}{n}"), "Accept in {n}{n} s");  // inserted text is not scanned
    EXPECT_EQ(translate_with(2, "nothing {x} {x}", "x", "y"), "nothing y y");     // the key itself, twice
    EXPECT_EQ(translate_with(2, "{x}{x}", "x", ""), "");
}

}  // namespace
}  // namespace zanur::test
