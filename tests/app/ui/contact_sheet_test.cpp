// The contact sheet: every text of every language, and every language's own name, shaped with
// the fonts the window draws with, script font first and Noto Sans after it as the toolkit's
// fall-back; no character may end as the missing glyph (glyph 0) in both.
#include <gtest/gtest.h>

#include <hb.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/ui/options.hpp"
#include "app/ui/translations.hpp"
#include "common/text.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui;

constexpr const char* noto = "/usr/share/fonts/truetype/noto/";
constexpr const char* noto_cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

struct FontFile {
    std::string path;
    unsigned face = 0;  // face in a collection
};

class Font {
public:
    explicit Font(const FontFile& file) {
        hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.path.c_str());
        if (!blob) return;
        hb_face_t* face = hb_face_create(blob, file.face);
        hb_blob_destroy(blob);
        font_ = hb_font_create(face);
        glyph_count_ = hb_face_get_glyph_count(face);
        hb_face_destroy(face);
    }
    ~Font() { hb_font_destroy(font_); }
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    bool loaded() const { return font_ != nullptr && glyph_count_ > 0; }

    // The pieces of `text` (whole clusters) that shaped to the missing glyph.
    std::vector<std::string> missing(const std::string& text) const {
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf8(buffer, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(font_, buffer, nullptr, 0);
        unsigned count = 0;
        const hb_glyph_info_t* glyphs = hb_buffer_get_glyph_infos(buffer, &count);
        std::vector<unsigned> clusters;  // sorted cluster starts, to find where each one ends
        for (unsigned i = 0; i < count; ++i) clusters.push_back(glyphs[i].cluster);
        std::sort(clusters.begin(), clusters.end());
        std::vector<std::string> pieces;
        for (unsigned i = 0; i < count; ++i) {
            if (glyphs[i].codepoint != 0) continue;
            const unsigned start = glyphs[i].cluster;
            const auto next = std::upper_bound(clusters.begin(), clusters.end(), start);
            const unsigned end = next == clusters.end() ? static_cast<unsigned>(text.size()) : *next;
            pieces.push_back(text.substr(start, end - start));
        }
        hb_buffer_destroy(buffer);
        return pieces;
    }

private:
    hb_font_t* font_ = nullptr;
    unsigned glyph_count_ = 0;
};

// The window's font for a language's script, by language code.
FontFile script_font(std::string_view code) {
    if (code == "ar" || code == "fa" || code == "ur") return {std::string(noto) + "NotoSansArabic-Regular.ttf"};
    if (code == "hi") return {std::string(noto) + "NotoSansDevanagari-Regular.ttf"};
    if (code == "bn") return {std::string(noto) + "NotoSansBengali-Regular.ttf"};
    if (code == "ja") return {noto_cjk, 0};
    if (code == "ko") return {noto_cjk, 1};
    if (code == "zh") return {noto_cjk, 2};
    return {std::string(noto) + "NotoSans-Regular.ttf"};
}

std::string code_points(const std::string& piece) {
    std::string out;
    char32_t c;
    for (std::size_t i = 0, n; i < piece.size(); i += n ? n : 1) {
        n = text::decode_utf8_at(piece, i, c);
        char hex[16];
        std::snprintf(hex, sizeof hex, "U+%04X ", n ? static_cast<unsigned>(c) : 0xFFFDu);
        out += hex;
    }
    return out;
}

// What neither the script font nor the fall-back can draw.
std::vector<std::string> undrawable(const Font& script, const Font& fallback, const std::string& text) {
    std::vector<std::string> left;
    for (const auto& piece : script.missing(text))
        for (auto& still : fallback.missing(piece)) left.push_back(code_points(still) + "in \"" + text + "\"");
    return left;
}

TEST(ContactSheet, EveryTextShapesWithoutMissingGlyphs) {
    const Font fallback({std::string(noto) + "NotoSans-Regular.ttf"});
    ASSERT_TRUE(fallback.loaded()) << "Noto Sans missing: install fonts-noto-core";
    std::size_t shaped = 0;
    for (const auto& table : translation_tables) {
        const Font script(script_font(table.code));
        ASSERT_TRUE(script.loaded()) << "no font for " << table.code << ": install fonts-noto-core and fonts-noto-cjk";
        for (const auto& entry : table.entries) {
            for (const auto& miss : undrawable(script, fallback, std::string(entry.text)))
                ADD_FAILURE() << table.code << " " << entry.key << ": " << miss;
            ++shaped;
        }
    }
    EXPECT_EQ(shaped, translation_tables.size() * translation_tables[0].entries.size());
}

TEST(ContactSheet, EveryLanguageNameShapesInItsOwnScript) {
    const Font fallback({std::string(noto) + "NotoSans-Regular.ttf"});
    for (std::size_t l = 0; l < language_count; ++l) {
        const Font script(script_font(translation_tables[l].code));
        for (const auto& miss : undrawable(script, fallback, std::string(native_language_names[l])))
            ADD_FAILURE() << translation_tables[l].code << ": " << miss;
    }
}

TEST(ContactSheet, AMissingCharacterIsReported) {
    // The check itself: Devanagari is in neither Noto Sans nor the Arabic font.
    const Font latin({std::string(noto) + "NotoSans-Regular.ttf"});
    const Font arabic({std::string(noto) + "NotoSansArabic-Regular.ttf"});
    const auto left = undrawable(arabic, latin, "abc हि");
    ASSERT_FALSE(left.empty());
    EXPECT_NE(left[0].find("U+0939"), std::string::npos) << left[0];
    EXPECT_TRUE(undrawable(arabic, latin, "abc سلام").empty());
}

}  // namespace
}  // namespace zanur::test
