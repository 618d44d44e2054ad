// The kit's controls laid out in a 576-pixel window with the fake measurer: the sizes and
// paddings the controls promise, which side things sit on in each reading direction.
#include <gtest/gtest.h>

#include <limits>
#include <numeric>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/kit/fake_measurer.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui::kit;
using zanur::ui::kit::text;  // not the zanur::text namespace of the shared text helpers

constexpr ui::Language english = 2;
constexpr ui::Language arabic = 0;
constexpr Size kit_window{576, 720};

Node lay(const Element& e) { return layout(e, kit_window, FakeMeasurer{}); }

// A control inside a column, as the views place them: the column gives it the window's width.
Node lay_in_column(Element e) {
    std::vector<Element> one;
    one.push_back(std::move(e));
    return layout(Element{Column{std::move(one), 0, Align::Start}}, kit_window, FakeMeasurer{}).children.at(0);
}

TEST(KitLayout, ControlsKeepTheirFixedSizes) {
    const Palette p = light_palette(english);
    struct Case {
        const char* name;
        Element element;
        float width;  // 0: the width is checked elsewhere
        float height;
    };
    Case cases[] = {
        {"primary", primary_button(p, "Accept", no_icon, 0, false, ui::msg::AcceptRequest{}), 576, 52},
        {"primary without message", primary_button(p, "Accept", no_icon, 0, false, std::nullopt), 576, 52},
        {"secondary", secondary_button(p, "Later", ui::msg::RejectRequest{}), 576, 46},
        {"chip fill", chip(p, "FR", false, Length::fill(), ui::msg::SetLanguage{1}), 576, 34},
        // label 2 characters of 13 / 2 = 13 wide, padding 10 on both sides
        {"chip shrink", chip(p, "FR", true, Length::shrink(), ui::msg::SetLanguage{1}), 13 + 20, 34},
        {"icon button", icon_button(p, IconKind::Copy, 0, ui::msg::Copy{}), 44, 44},
        {"divider", divider(p), 576, 1},
        {"dot", dot(18, p.primary), 18, 18},
        // the switch (26) plus padding 8 above and below
        {"toggle row", toggle_row(p, true, "Ask", ui::msg::SetRequireApproval{true}), 576, 26 + 16},
        // the box (24) plus padding 6 above and below
        {"checkbox row", checkbox_row(p, false, "Files", ui::msg::TogglePermission{}), 576, 24 + 12},
        // size 12 text is 18 wide for "abc" and 15.6 high, padding 2, 8
        {"badge", badge("abc", p.success, p.success_soft, FontFace::Bold), 18 + 16, 15.6f + 4},
    };
    for (auto& c : cases) {
        const Node n = lay_in_column(std::move(c.element));
        EXPECT_FLOAT_EQ(n.bounds.width, c.width) << c.name;
        EXPECT_NEAR(n.bounds.height, c.height, 1e-3) << c.name;
    }
}

TEST(KitLayout, ScreenAndCardFillAndFollowTheirContent) {
    const Palette p = light_palette(english);
    const Node screen_node = lay(screen(p, text(p, "hello", 16, p.text, FontFace::Regular)));
    EXPECT_EQ(screen_node.bounds, (Rect{0, 0, 576, 720}));
    // A card is as wide as it may be and as high as its content plus its padding.
    const Node card_node = lay_in_column(card(p, 20, text(p, "hello", 10, p.text, FontFace::Regular)));
    EXPECT_FLOAT_EQ(card_node.bounds.width, 576);
    EXPECT_FLOAT_EQ(card_node.bounds.height, 13 + 40);
    EXPECT_EQ(window_rect(card_node, {0}), (Rect{20, 20, 536, 13}));
}

TEST(KitLayout, StartAlignedTextsFollowTheReadingDirection) {
    for (const ui::Language language : {english, arabic}) {
        const Palette p = light_palette(language);
        const Node n = lay_in_column(text(p, "abcd", 10, p.text, FontFace::Regular));
        const Rect inner = window_rect(n, {0});
        EXPECT_FLOAT_EQ(inner.width, 20);
        EXPECT_FLOAT_EQ(inner.x, language == arabic ? 576 - 20 : 0) << int(language);
    }
}

TEST(KitLayout, ParagraphsAreCentredAndWrap) {
    const Palette p = light_palette(english);
    const Node n = lay_in_column(paragraph(p, "aa bb", 10, p.text, FontFace::Regular));
    EXPECT_FLOAT_EQ(window_rect(n, {0}).x, (576 - 25) / 2.0f);
    // A narrow window wraps it at the space: two lines.
    const Node narrow = layout(paragraph(p, "aaaa bbbb", 10, p.text, FontFace::Regular), {30, 100}, FakeMeasurer{});
    EXPECT_FLOAT_EQ(narrow.children.at(0).bounds.height, 2 * 13);
    EXPECT_EQ(std::get<Text>(std::get<Container>(paragraph(p, "x", 10, p.text, FontFace::Regular).node).content[0].node).lines,
              LineAlign::Centre);
    const Palette ar = light_palette(arabic);
    EXPECT_EQ(std::get<Text>(std::get<Container>(paragraph(ar, "x", 10, ar.text, FontFace::Regular).node).content[0].node).lines,
              LineAlign::Natural);
}

// Paths inside the kit's rows: button -> centring container -> row -> children.
TEST(KitLayout, PrimaryButtonPutsItsIconOnTheReadingStartSide) {
    for (const ui::Language language : {english, arabic}) {
        const Palette p = light_palette(language);
        const Node n = lay_in_column(primary_button(p, "Go", std::uint8_t(IconKind::Check), 0, false, ui::msg::AcceptRequest{}));
        const Rect first = window_rect(n, {0, 0, 0});
        const Rect second = window_rect(n, {0, 0, 1});
        const Rect icon = language == arabic ? second : first;
        const Rect label = language == arabic ? first : second;
        EXPECT_EQ(icon.width, 20);
        EXPECT_EQ(icon.height, 20);
        EXPECT_FLOAT_EQ(label.width, 16);  // "Go" at size 16
        EXPECT_EQ(language == arabic, icon.x > label.x);
        // The row (20 + 10 + 16 = 46 wide) is centred both ways in the 52-high button.
        const Rect row = window_rect(n, {0, 0});
        EXPECT_FLOAT_EQ(row.x, (576 - 46) / 2.0f);
        EXPECT_FLOAT_EQ(icon.y, (52 - 20) / 2.0f);
    }
    // Without an icon the label stands alone, centred.
    const Palette p = light_palette(english);
    const Node n = lay_in_column(primary_button(p, "Go", no_icon, 0, false, ui::msg::AcceptRequest{}));
    EXPECT_EQ(n.children.at(0).children.at(0).children.size(), 1u);
    EXPECT_FLOAT_EQ(window_rect(n, {0, 0, 0}).x, (576 - 16) / 2.0f);
}

TEST(KitLayout, SwitchKnobSideIsOnExclusiveOrRightToLeft) {
    struct Case {
        ui::Language language;
        bool on;
        bool knob_right;
        bool switch_first;
    };
    const Case cases[] = {{english, true, true, false}, {english, false, false, false},
                          {arabic, true, false, true}, {arabic, false, true, true}};
    for (const Case& c : cases) {
        const Palette p = light_palette(c.language);
        const Node n = lay_in_column(toggle_row(p, c.on, "Ask first", ui::msg::SetRequireApproval{}));
        const int switch_index = c.switch_first ? 0 : 1;
        const Rect track = window_rect(n, {0, switch_index});
        EXPECT_EQ(track.width, 46);
        EXPECT_EQ(track.height, 26);
        // Padding 12 at the sides: the switch stands at the row's far end for its direction.
        EXPECT_FLOAT_EQ(track.x, c.switch_first ? 12 : 576 - 12 - 46);
        const Rect knob = window_rect(n, {0, switch_index, 0, 0});
        EXPECT_EQ(knob.width, 18);
        EXPECT_FLOAT_EQ(knob.x - track.x, c.knob_right ? 46 - 4 - 18 : 4) << int(c.language) << c.on;
        EXPECT_FLOAT_EQ(knob.y - track.y, 4);
    }
}

TEST(KitLayout, CheckBoxStandsOnTheReadingStartSide) {
    for (const ui::Language language : {english, arabic}) {
        const Palette p = light_palette(language);
        const Node n = lay_in_column(checkbox_row(p, true, "Files", ui::msg::TogglePermission{}));
        const Rect box = window_rect(n, {0, language == arabic ? 1 : 0});
        EXPECT_EQ(box.width, 24);
        EXPECT_FLOAT_EQ(box.x, language == arabic ? 576 - 24 : 0);
        const Rect check = window_rect(n, {0, language == arabic ? 1 : 0, 0});
        EXPECT_EQ(check, (Rect{box.x + 4, box.y + 4, 16, 16}));
        // Its label lines up with the box's side of the row.
        const Rect label = window_rect(n, {0, language == arabic ? 0 : 1, 0});
        EXPECT_FLOAT_EQ(label.x, language == arabic ? 576 - 24 - 12 - 5 * 7.25f : 24 + 12);
    }
}

TEST(KitLayout, MirroredRowAndWordmark) {
    for (const ui::Language language : {english, arabic}) {
        const Palette p = light_palette(language);
        std::vector<Element> one;
        one.push_back(dot(10, p.primary));
        const Node single = lay_in_column(mirrored_row(p, std::move(one)));
        EXPECT_FLOAT_EQ(window_rect(single, {0, 0}).x, language == arabic ? 566 : 0);

        const Node mark = lay_in_column(wordmark(p));
        ASSERT_EQ(mark.children.size(), 3u);
        // Left to right: mark, "Zanur", "Support"; mirrored in Arabic.
        const Rect logo = window_rect(mark, {language == arabic ? 2 : 0});
        const Rect zanur = window_rect(mark, {1});
        EXPECT_EQ(logo.width, 28);
        EXPECT_FLOAT_EQ(zanur.width, 5 * 8);
        EXPECT_EQ(language == arabic, logo.x > zanur.x);
        EXPECT_FLOAT_EQ(mark.bounds.width, 28 + 8 + 40 + 8 + 7 * 6.5f);
    }
}

TEST(KitLayout, LabelledValueBoxKeepsItsHeightWhateverTheValueSize) {
    const Palette p = dark_palette(english);
    for (const float value_size : {14.0f, 22.0f, 30.0f}) {
        const Node n = lay_in_column(labelled_value({p.text_muted, p.text}, p, "ID", "123 456", value_size, 40));
        // The label over its value, in the box that keeps them together.
        const Rect label = window_rect(n, {0, 0});
        const Rect box = window_rect(n, {0, 1});
        EXPECT_NEAR(label.height, 13 * 1.3, 1e-3);
        EXPECT_FLOAT_EQ(box.y, label.height + 2);
        EXPECT_FLOAT_EQ(box.height, 40);
        const Rect value = window_rect(n, {0, 1, 0});
        EXPECT_NEAR(value.y - box.y, (40 - value_size * 1.3f) / 2, 1e-3);
    }
    const Node t = lay_in_column(labelled_text({p.text_muted, p.text}, p, "Name", "Ada"));
    EXPECT_NEAR(window_rect(t, {0, 1}).y, 12.5 * 1.3 + 2, 1e-3);
}

TEST(KitLayout, ScreenFrameScrollsItsBodyAboveAFixedFooter) {
    const Palette p = light_palette(english);
    std::vector<Element> tall;
    for (int i = 0; i < 100; ++i) tall.push_back(text(p, "line", 10, p.text, FontFace::Regular));
    const Node n = lay(screen_frame(p, Element{Column{std::move(tall), 0, Align::Start}},
                                    secondary_button(p, "Close", ui::msg::CloseSettings{})));
    const Rect scroll = window_rect(n, {0});
    const Rect footer = window_rect(n, {1});
    // The footer: the 46-high button and 12 above and below, at the window's bottom edge.
    EXPECT_EQ(footer, (Rect{0, 720 - 70, 576, 70}));
    EXPECT_EQ(window_rect(n, {1, 0}), (Rect{32, 720 - 58, 512, 46}));
    EXPECT_EQ(scroll, (Rect{0, 0, 576, 650}));
    // The body sits in padding 8 / 32 and keeps its full height inside the scroll area.
    const Rect body = window_rect(n, {0, 0, 0});
    EXPECT_EQ(body.x, 32);
    EXPECT_EQ(body.y, 8);
    EXPECT_FLOAT_EQ(body.height, 100 * 13);
}

TEST(KitLayout, LengthsFillShrinkOrFollowTheirContent) {
    // A 300 x 200 window; each case a container around a fixed 50 x 20 space or a filling one.
    const Element fixed_space = space(Length::fixed(50), Length::fixed(20));
    const Element filling_space = space(Length::fill(), Length::fill());
    struct Case {
        const char* name;
        Length width, height;
        bool filling_content;
        Padding padding;
        Size expected;
    };
    const Case cases[] = {
        {"content of fixed", Length::content(), Length::content(), false, {}, {50, 20}},
        {"content of filling", Length::content(), Length::content(), true, {}, {300, 200}},
        {"fill of fixed", Length::fill(), Length::fill(), false, {}, {300, 200}},
        {"fixed", Length::fixed(80), Length::fixed(30), true, {}, {80, 30}},
        {"padding around fixed", Length::content(), Length::content(), false, {1, 2, 3, 4}, {56, 24}},
        {"fixed beyond the window", Length::fixed(900), Length::fixed(900), false, {}, {300, 200}},
    };
    for (const Case& c : cases) {
        Container box;
        box.content.push_back(c.filling_content ? filling_space : fixed_space);
        box.width = c.width;
        box.height = c.height;
        box.padding = c.padding;
        const Node n = layout(Element{std::move(box)}, {300, 200}, FakeMeasurer{});
        EXPECT_EQ((Size{n.bounds.width, n.bounds.height}), c.expected) << c.name;
    }
}

TEST(KitLayout, RowsShareWhatIsLeftAmongFillingChildren) {
    std::vector<Element> children;
    children.push_back(space(Length::fixed(40), Length::fixed(10)));
    children.push_back(space(Length::fill(), Length::fixed(30)));
    children.push_back(space(Length::fixed(20), Length::fixed(10)));
    children.push_back(space(Length::fill(), Length::fixed(10)));
    const Node n = layout(Element{Row{std::move(children), 5, Align::Centre}}, {300, 200}, FakeMeasurer{});
    // 300 - 40 - 20 - 3 gaps of 5 = 225, two filling children of 112.5.
    EXPECT_EQ(window_rect(n, {0}), (Rect{0, 10, 40, 10}));
    EXPECT_EQ(window_rect(n, {1}), (Rect{45, 0, 112.5f, 30}));
    EXPECT_EQ(window_rect(n, {2}), (Rect{162.5f, 10, 20, 10}));
    EXPECT_EQ(window_rect(n, {3}), (Rect{187.5f, 10, 112.5f, 10}));
    EXPECT_EQ(n.bounds, (Rect{0, 0, 300, 30}));
}

// The first alternative that fits the room is laid out there; the others get no room at all, so
// nothing of them is drawn or found. Along the width an alternative is measured unwrapped.
TEST(KitLayout, TheFirstAlternativeThatFitsIsChosen) {
    const auto tall = [](float h) { return space(Length::fill(), Length::fixed(h)); };
    const auto by_height = [&](float room) {
        FirstThatFits choice;
        choice.alternatives.push_back(tall(300));
        choice.alternatives.push_back(tall(200));
        choice.alternatives.push_back(tall(250));  // the last resort, even when too tall
        return layout(Element{std::move(choice)}, {100, room}, FakeMeasurer{});
    };
    struct Case {
        float room;
        std::size_t chosen;
    };
    for (const Case c : {Case{400, 0}, Case{300, 0}, Case{299, 1}, Case{200, 1}, Case{120, 2}}) {
        const Node n = by_height(c.room);
        ASSERT_EQ(n.children.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            if (i == c.chosen) {
                EXPECT_GT(n.children[i].bounds.height, 0) << c.room;
                EXPECT_EQ(n.bounds, n.children[i].bounds) << c.room;
            } else {
                EXPECT_EQ(n.children[i].bounds, Rect{}) << c.room << " " << i;
            }
        }
    }
    // Two words of 10 characters at size 10: 105 unwrapped, so a row of them needs 105 + 8 + a
    // button of 40; squeezed into less it would wrap rather than say it does not fit.
    const auto words_or_stacked = [](float room) {
        FirstThatFits choice;
        choice.axis = FirstThatFits::Axis::Width;
        std::vector<Element> side;
        side.push_back({Text{"aaaaaaaaaa bbbbbbbbbb", 10, {}, FontFace::Regular, LineAlign::Natural}});
        side.push_back(space(Length::fixed(40), Length::fixed(20)));
        choice.alternatives.push_back({Row{std::move(side), 8, Align::Start}});
        choice.alternatives.push_back(space(Length::fixed(40), Length::fixed(50)));
        return layout(Element{std::move(choice)}, {room, 100}, FakeMeasurer{});
    };
    EXPECT_EQ(words_or_stacked(153).bounds.height, 20);
    EXPECT_EQ(words_or_stacked(152).bounds.height, 50);
}

// A scroll area holding `content` pixels of content, filling the height, with a least height.
Element scrolling(float content, std::optional<float> least) {
    Scroll area;
    area.content.push_back(space(Length::fill(), Length::fixed(content)));
    area.height = Length::fill();
    area.least_height = least;
    return {std::move(area)};
}

// Where two or more children fill a column, each first gets the least height it is shown at and
// they share what is left; where even that does not fit, the least heights shrink alike.
TEST(KitLayout, FillingChildrenFirstGetTheirLeastHeight) {
    const auto heights = [](float room) {
        std::vector<Element> children;
        children.push_back(space(Length::fill(), Length::fixed(20)));
        children.push_back(scrolling(300, 0));   // cards that give way
        children.push_back(scrolling(300, 60));  // a history that keeps its lines
        const Node n = layout(Element{Column{std::move(children), 0, Align::Start}}, {100, room}, FakeMeasurer{});
        return std::pair{n.children[1].bounds.height, n.children[2].bounds.height};
    };
    EXPECT_EQ(heights(220), (std::pair{70.0f, 130.0f}));
    EXPECT_EQ(heights(100), (std::pair{10.0f, 70.0f}));
    EXPECT_EQ(heights(80), (std::pair{0.0f, 60.0f}));
    EXPECT_EQ(heights(50), (std::pair{0.0f, 30.0f}));
}

// A choice of forms measures each one with its scroll areas at their least height: a form whose
// scroll area may give way fits a room its content does not, and one whose area has no least
// height fits only where all of its content does.
TEST(KitLayout, AChoiceOfFormsMeasuresScrollAreasAtTheirLeastHeight) {
    const auto chosen = [](float room) {
        FirstThatFits forms;
        for (const std::optional<float> least : {std::optional<float>{}, std::optional<float>{50}}) {
            std::vector<Element> parts;
            parts.push_back(scrolling(200, least));
            parts.push_back(space(Length::fill(), Length::fixed(30)));
            forms.alternatives.push_back({Column{std::move(parts), 0, Align::Start}});
        }
        forms.alternatives.push_back(space(Length::fill(), Length::fixed(10)));
        const Node n = layout(Element{std::move(forms)}, {100, room}, FakeMeasurer{});
        for (std::size_t i = 0; i < n.children.size(); ++i)
            if (n.children[i].bounds.height > 0) return i;
        return n.children.size();
    };
    EXPECT_EQ(chosen(230), 0u);
    EXPECT_EQ(chosen(229), 1u);
    EXPECT_EQ(chosen(80), 1u);
    EXPECT_EQ(chosen(79), 2u);
}

// A scroll area of items of the given heights (in a column without spacing) under a top padding.
Element area_of_items(std::vector<float> heights, float top_padding) {
    std::vector<Element> items;
    for (const float h : heights) {
        Container item;
        item.content.push_back(space(Length::fill(), Length::fixed(h)));
        item.width = Length::fill();
        items.push_back(Element{std::move(item)});
    }
    Container padded;
    padded.content.push_back(Element{Column{std::move(items), 0, Align::Start}});
    padded.width = Length::fill();
    padded.padding = {top_padding, 0, 4, 0};
    Scroll area;
    area.content.push_back(Element{std::move(padded)});
    area.anchored_bottom = false;
    return {std::move(area)};
}

// An area within reach keeps all of its content but two wheel steps in view, and never less than
// its first item whole nor less than its tallest item; never more than all of it.
TEST(KitLayout, AnAreaWithinReachKeepsAllButTwoWheelStepsAndEachItemWhole) {
    const struct {
        std::vector<float> items;
        float top_padding;
        float least;
    } cases[] = {
        {{30, 30, 30, 30, 30}, 0, 154 - 2 * wheel_step},  // all but two steps (of 150 and the bottom padding)
        {{100}, 0, 100},                                  // its one item whole
        {{20, 150, 20}, 0, 150},                          // the tallest item
        {{90, 20, 20, 20}, 10, 100},                      // the first item, under the padding
    };
    for (const auto& c : cases) {
        Element area = area_of_items(c.items, c.top_padding);
        std::get<Scroll>(area.node).within_reach = true;
        EXPECT_FLOAT_EQ(least_height(area, 100, FakeMeasurer{}), c.least) << c.items.size() << " items";
        // Without the rule (nor a least height of its own) the area wants all of its content.
        std::get<Scroll>(area.node).within_reach = false;
        const float all = c.top_padding + 4 + std::accumulate(c.items.begin(), c.items.end(), 0.0f);
        EXPECT_FLOAT_EQ(least_height(area, 100, FakeMeasurer{}), all);
    }
}

// A history keeps its own least height, raised to hold its tallest message whole unless that
// message is longer than the bound.
TEST(KitLayout, AHistoryKeepsRoomForItsTallestMessageUpToABound) {
    const auto least = [](float tallest, float bound) {
        Element area = area_of_items({30, tallest, 20}, 4);
        std::get<Scroll>(area.node).least_height = 40;
        std::get<Scroll>(area.node).items_whole_up_to = bound;
        return least_height(area, 100, FakeMeasurer{});
    };
    EXPECT_FLOAT_EQ(least(70, 100), 78);  // the message and the padding above and below
    EXPECT_FLOAT_EQ(least(30, 100), 40);  // its own least height
    EXPECT_FLOAT_EQ(least(120, 100), 40);  // a long message is read in parts
    // Without a least height of its own, the tallest item still sets one.
    Element area = area_of_items({30, 70, 20}, 4);
    std::get<Scroll>(area.node).items_whole_up_to = std::numeric_limits<float>::infinity();
    EXPECT_FLOAT_EQ(least_height(area, 100, FakeMeasurer{}), 78);
}

}  // namespace
}  // namespace zanur::test
