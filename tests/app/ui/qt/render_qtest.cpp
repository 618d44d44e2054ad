// The kit drawn by Qt on the offscreen platform: pixel probes of the colours the kit fixes, in
// both themes and by button status, the canvas pictures, and texts of the scripts the window
// must shape (Arabic, Devanagari, Bengali) shaped with their fonts.
#include <gtest/gtest.h>

#include <QGlyphRun>
#include <QRawFont>

#include <cmath>

#include "app/ui/canvas/programs.hpp"
#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/qt/qt_environment.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui::kit;
using ui::canvas::rgb;

constexpr ui::Language english_ui = 2;
constexpr ui::Language arabic_ui = 0;

// Source-over blend of a colour on an opaque one, as 8-bit channels.
QColor over(Colour top, Colour bottom) {
    const auto mix = [&](float a, float b) { return static_cast<int>(std::lround((a * top.a + b * (1 - top.a)) * 255)); };
    return QColor(mix(top.r, bottom.r), mix(top.g, bottom.g), mix(top.b, bottom.b));
}

QColor opaque(Colour c) { return over(c, c); }

::testing::AssertionResult near_colour(QColor actual, QColor expected, int tolerance = 2) {
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual.name().toStdString() << " is not " << expected.name().toStdString();
}

// One control on the screen background, 300 wide.
QImage draw_on_screen(const Palette& p, Element control, const Pointer& pointer = Pointer{}, Size window = {300, 120}) {
    std::vector<Element> one;
    one.push_back(std::move(control));
    return ui::qt::render_image(screen(p, Element{Column{std::move(one), 0, Align::Start}}), window, pointer);
}

TEST(KitRendering, ButtonColoursInBothThemes) {
    for (const bool dark : {false, true}) {
        const Palette p = palette_for(dark, english_ui);
        struct Case {
            const char* name;
            Element control;
            QColor expected;  // at (8, 26): inside the button, clear of its label and corners
        };
        Case cases[] = {
            {"primary", primary_button(p, "Go", no_icon, 0, false, ui::msg::AcceptRequest{}), opaque(p.primary)},
            {"danger", primary_button(p, "Stop", no_icon, 0, true, ui::msg::StopSession{}), QColor(0xc1, 0x33, 0x33)},
            {"disabled", primary_button(p, "Go", no_icon, 0, false, std::nullopt), opaque(p.neutral)},
            {"secondary", secondary_button(p, "Later", ui::msg::RejectRequest{}), opaque(p.surface)},
            {"selected chip", chip(p, "FR", true, Length::fill(), ui::msg::SetLanguage{1}), opaque(p.text)},
        };
        for (auto& c : cases) {
            const QImage image = draw_on_screen(p, std::move(c.control));
            EXPECT_TRUE(near_colour(image.pixelColor(8, 17), c.expected)) << c.name << (dark ? " dark" : " light");
            EXPECT_TRUE(near_colour(image.pixelColor(150, 110), opaque(p.background))) << c.name;
        }
    }
}

TEST(KitRendering, HoveredPrimaryButtonShowsItsBackgroundAtNinetyPercent) {
    const Palette p = light_palette(english_ui);
    std::vector<Element> one;
    one.push_back(primary_button(p, "Go", no_icon, 0, false, ui::msg::AcceptRequest{}));
    const Element tree = screen(p, Element{Column{std::move(one), 0, Align::Start}});
    Pointer pointer;
    pointer.moved({{20, 20}, {20, 20}}, tree, layout(tree, {300, 120}, ui::qt::QtTextMeasurer{}));
    const QImage image = ui::qt::render_image(tree, {300, 120}, pointer);
    EXPECT_TRUE(near_colour(image.pixelColor(8, 26), over(ui::canvas::with_alpha(p.primary, 0.9f), p.background)));
}

TEST(KitRendering, SwitchAndCheckBoxColours) {
    for (const ui::Language language : {english_ui, arabic_ui}) {
        const Palette p = light_palette(language);
        const bool rtl = language == arabic_ui;
        // Toggle row: padding 12 at the sides, switch 46 x 26 at the row's far end; the knob's
        // centre is 4 + 9 from the track's edge on its side.
        const float track_x = rtl ? 12 : 300 - 12 - 46;
        const QImage on = draw_on_screen(p, toggle_row(p, true, "Ask", ui::msg::SetRequireApproval{}));
        const float knob_on_x = track_x + ((true != rtl) ? 46 - 13 : 13);
        EXPECT_TRUE(near_colour(on.pixelColor(int(knob_on_x), 8 + 13), opaque(p.on_primary))) << int(language);
        EXPECT_TRUE(near_colour(on.pixelColor(int(track_x + 23), 8 + 2), opaque(p.primary))) << int(language);
        const QImage off = draw_on_screen(p, toggle_row(p, false, "Ask", ui::msg::SetRequireApproval{}));
        const float knob_off_x = track_x + ((false != rtl) ? 46 - 13 : 13);
        EXPECT_TRUE(near_colour(off.pixelColor(int(knob_off_x), 8 + 13), opaque(p.surface))) << int(language);
        EXPECT_TRUE(near_colour(off.pixelColor(int(track_x + 23), 8 + 2), opaque(p.text_muted))) << int(language);

        // Check box: 24 x 24 at the row's start side, 6 from the top; filled with primary when checked.
        const int box_x = rtl ? 300 - 24 : 0;
        const QImage checked = draw_on_screen(p, checkbox_row(p, true, "Files", ui::msg::TogglePermission{}));
        EXPECT_TRUE(near_colour(checked.pixelColor(box_x + 3, 6 + 20), opaque(p.primary))) << int(language);
        const QImage unchecked = draw_on_screen(p, checkbox_row(p, false, "Files", ui::msg::TogglePermission{}));
        EXPECT_TRUE(near_colour(unchecked.pixelColor(box_x + 12, 6 + 12), opaque(p.surface))) << int(language);
        EXPECT_TRUE(near_colour(unchecked.pixelColor(box_x + 12, 6 + 1), opaque(p.text_muted), 12)) << int(language);
    }
}

TEST(KitRendering, BackdropAndLogoColours) {
    const ui::canvas::Size bar{576, 46};
    const QImage backdrop = ui::qt::render_geometry(ui::backdrop::draw({rgb(0xf5b335), 138, false}, bar), bar);
    EXPECT_TRUE(near_colour(backdrop.pixelColor(10, 10), QColor(0x0f, 0x16, 0x23)));
    EXPECT_TRUE(near_colour(backdrop.pixelColor(570, 20), QColor(27, 34, 46)));  // the panel on the far side
    // Half-way up, the band runs from t + 103.75 to t + 119.75 (t = 576 - 138 - 60 - 200 = 178),
    // past the fade: the accent itself.
    EXPECT_TRUE(near_colour(backdrop.pixelColor(290, 23), QColor(0xf5, 0xb3, 0x35), 12));
    EXPECT_TRUE(near_colour(backdrop.pixelColor(270, 23), QColor(0x0f, 0x16, 0x23)));
    const QImage mirrored = ui::qt::render_geometry(ui::backdrop::draw({rgb(0xf5b335), 138, true}, bar), bar);
    EXPECT_TRUE(near_colour(mirrored.pixelColor(5, 20), QColor(27, 34, 46)));
    EXPECT_TRUE(near_colour(mirrored.pixelColor(566, 10), QColor(0x0f, 0x16, 0x23)));
    EXPECT_TRUE(near_colour(mirrored.pixelColor(576 - 290, 23), QColor(0xf5, 0xb3, 0x35), 12));

    const QImage logo = ui::qt::render_geometry(ui::logo::draw({rgb(0xf5b335), rgb(0x0f1623)}, {32, 32}), {32, 32});
    EXPECT_EQ(logo.pixelColor(0, 0).alpha(), 0);  // the rounded corner
    EXPECT_TRUE(near_colour(logo.pixelColor(3, 16), QColor(0xf5, 0xb3, 0x35)));
    EXPECT_TRUE(near_colour(logo.pixelColor(15, 23), QColor(0x0f, 0x16, 0x23)));  // inside the stand
}

// The glyphs Qt shaped `text` into, with the font family of each run.
struct Shaped {
    std::vector<quint32> glyphs;
    QStringList families;
};

Shaped shape(const std::string& s) {
    Shaped out;
    const auto shaped = ui::qt::shape_text(Text{s, 16, rgb(0), FontFace::Regular, LineAlign::Natural}, 1000);
    for (const QGlyphRun& run : shaped.layout->glyphRuns()) {
        for (quint32 g : run.glyphIndexes()) out.glyphs.push_back(g);
        out.families << run.rawFont().familyName();
    }
    return out;
}

TEST(KitRendering, ComplexScriptsAreShapedWithTheirFonts) {
    struct Case {
        const char* name;
        std::string word;
        const char* family;
    };
    const Case cases[] = {
        {"Arabic", "قبول", "Noto Sans Arabic"},
        {"Devanagari", "स्वीकार करें", "Noto Sans Devanagari"},
        {"Bengali", "গ্রহণ করুন", "Noto Sans Bengali"},
    };
    for (const Case& c : cases) {
        const Shaped word = shape(c.word);
        ASSERT_FALSE(word.glyphs.empty()) << c.name;
        for (quint32 g : word.glyphs) EXPECT_NE(g, 0u) << c.name << ": a character has no glyph";
        EXPECT_TRUE(word.families.contains(c.family)) << c.name << ": " << word.families.join(",").toStdString();
        // Shaped as a whole, the word does not read as its characters shaped one by one: joined
        // Arabic letters take their contextual forms, Indic clusters form conjuncts and reorder.
        std::vector<quint32> one_by_one;
        const QString text = QString::fromStdString(c.word);
        for (const QChar ch : text) {
            if (ch.isSpace()) continue;
            for (quint32 g : shape(QString(ch).toStdString()).glyphs) one_by_one.push_back(g);
        }
        std::vector<quint32> without_spaces;
        const Shaped space = shape(" ");
        for (quint32 g : word.glyphs) {
            if (space.glyphs.empty() || g != space.glyphs.front()) without_spaces.push_back(g);
        }
        EXPECT_NE(without_spaces, one_by_one) << c.name;
    }
}

// What Qt says on standard error while the window shapes its texts.
QStringList qt_messages;
void record_qt_message(QtMsgType, const QMessageLogContext&, const QString& message) { qt_messages << message; }

// Indic texts reach their own fonts without Qt warning, for each family tried before, that the
// family lacks the script's OpenType tables; Latin words among them keep the window's font.
TEST(KitRendering, IndicTextsFindTheirFontsWithoutWarnings) {
    qt_messages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(record_qt_message);
    // A size no other test shapes at, so that Qt loads the fonts afresh.
    for (const char* text : {"हिन्दी स्वीकार करें", "বাংলা গ্রহণ করুন", "Zanur हिन्दी"}) {
        const auto shaped = ui::qt::shape_text(Text{text, 17.25f, rgb(0), FontFace::Bold, LineAlign::Natural}, 1000);
        EXPECT_GT(shaped.size.width, 0) << text;
    }
    const auto mixed = ui::qt::shape_text(Text{"Zanur हिन्दी", 17.25f, rgb(0), FontFace::Bold, LineAlign::Natural}, 1000);
    QStringList families;
    for (const QGlyphRun& run : mixed.layout->glyphRuns()) families << run.rawFont().familyName();
    qInstallMessageHandler(previous);
    EXPECT_TRUE(qt_messages.isEmpty()) << qt_messages.join("\n").toStdString();
    EXPECT_TRUE(families.contains("Noto Sans Devanagari")) << families.join(",").toStdString();
    EXPECT_TRUE(families.contains("Noto Sans")) << families.join(",").toStdString();
}

TEST(KitRendering, MeasuredTextsWrapAtTheWidthGiven) {
    const Text t{"Ask for my approval on every connection", 14.5f, rgb(0), FontFace::Regular, LineAlign::Natural};
    const ui::qt::QtTextMeasurer measurer;
    const Size wide = measurer.measure(t, 1000);
    EXPECT_NEAR(wide.height, 14.5 * 1.3, 1e-3);
    const Size narrow = measurer.measure(t, wide.width / 2);
    EXPECT_LE(narrow.width, wide.width / 2);
    EXPECT_GE(narrow.height, 2 * 14.5 * 1.3 - 1e-3);
}

// Right-to-left text lines up at the right on every line of a wrapped paragraph, and left-to-right
// text at the left: the ink of each line ends (or starts) at the same column.
TEST(KitRendering, WrappedLinesAlignByTheirDirection) {
    const struct {
        const char* text;
        bool rtl;
    } cases[] = {
        {"\u062a\u0639\u0630\u0651\u0631 \u0627\u0644\u0648\u0635\u0648\u0644 \u0625\u0644\u0649 \u062e\u062f\u0645\u0629 Zanur. "
         "\u062a\u062d\u0642\u0651\u0642 \u0645\u0646 \u0627\u062a\u0635\u0627\u0644\u0643 \u0628\u0627\u0644\u0625\u0646\u062a\u0631\u0646\u062a: "
         "\u064a\u0628\u0642\u0649 \u0639\u0646\u0648\u0627\u0646 \u0627\u0644\u0634\u0628\u0643\u0629 \u0627\u0644\u0645\u062d\u0644\u064a\u0629 "
         "\u0635\u0627\u0644\u062d\u064b\u0627 \u0644\u0644\u0627\u0633\u062a\u062e\u062f\u0627\u0645.",
         true},
        {"Service unreachable. Check your Internet connection: the local network address still works.", false},
    };
    for (const auto& c : cases) {
        const Text t{c.text, 12.5f, rgb(0xc13333), FontFace::Regular, LineAlign::Natural};
        const float line = 12.5f * 1.3f;
        Container box;
        box.content.push_back({t});
        box.width = Length::fixed(300);
        box.align_x = c.rtl ? Align::End : Align::Start;
        const QImage image = ui::qt::render_image(Element{std::move(box)}, {300, 120}, Pointer{});
        const ui::qt::QtTextMeasurer measurer;
        const int lines = static_cast<int>(std::lround(measurer.measure(t, 300).height / line));
        ASSERT_GE(lines, 2) << c.text;
        std::vector<int> ends;
        for (int l = 0; l < lines; ++l) {
            int first = image.width(), last = -1;
            for (int y = static_cast<int>(l * line); y < static_cast<int>((l + 1) * line); ++y)
                for (int x = 0; x < image.width(); ++x)
                    if (qAlpha(image.pixel(x, y)) > 0 && qRed(image.pixel(x, y)) > 100 && qGreen(image.pixel(x, y)) < 150) {
                        first = std::min(first, x);
                        last = std::max(last, x);
                    }
            ASSERT_GE(last, 0) << "line " << l << " of " << c.text;
            ends.push_back(c.rtl ? last : first);
        }
        for (int l = 1; l < lines; ++l) EXPECT_NEAR(ends[l], ends[0], 3) << "line " << l << " of " << c.text;
    }
}

// A text that a scroll area's edge cuts is drawn with the lines the edge leaves whole: no line
// is cut through its letters.
TEST(KitRendering, ATextCutByAnEdgeDrawsItsWholeLinesOnly) {
    const Palette p = light_palette(english_ui);
    const float line = 20 * 1.3f;  // 26
    // Three lines from 10 in an area 50 high: the first (10 to 36) whole, the second (36 to 62) cut.
    Container narrow;
    narrow.content.push_back({Text{"Alpha Bravo Charlie", 20, rgb(0x0f1623), FontFace::Bold, LineAlign::Natural}});
    narrow.width = Length::fixed(90);
    std::vector<Element> parts;
    parts.push_back(space(Length::shrink(), Length::fixed(10)));
    parts.push_back({std::move(narrow)});
    Element area = scroll_area(p, Element{Column{std::move(parts), 0, Align::Start}});
    std::get<Scroll>(area.node).height = Length::fixed(50);
    std::get<Scroll>(area.node).anchored_bottom = false;
    const QImage image = ui::qt::render_image(screen(p, std::move(area)), {200, 100}, Pointer{});
    const auto ink_in_rows = [&](int from, int to) {
        int ink = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < 90; ++x) ink += qGray(image.pixel(x, y)) < 128;
        return ink;
    };
    EXPECT_GT(ink_in_rows(10, static_cast<int>(10 + line)), 20) << "the first line";
    EXPECT_EQ(ink_in_rows(static_cast<int>(10 + line) + 1, 50), 0) << "what the edge leaves of the second line";
}

}  // namespace
}  // namespace zanur::test
