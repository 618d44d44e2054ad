// What an edge hides: a text shows only the lines an edge leaves whole, a text input cut by an
// edge is neither drawn nor focusable, a cut badge, dot or icon is left out whole, a card's frame
// gives way to its lines, and a box larger than its view shows its whole lines.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/fake_measurer.hpp"
#include "app/ui/kit/widgets.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui::kit;

constexpr ui::Language drawn_language = 2;  // English

// The kinds and bounds of what a walk draws.
struct Seen {
    const Element* element;
    Rect bounds;
    Rect visible;
};

std::vector<Seen> drawn(const Element& root, const Node& layout, const ScrollPositions& scrolls) {
    struct Walk final : DrawnVisitor {
        std::vector<Seen> seen;
        bool enter(const Drawn& d) override {
            seen.push_back({&d.element, d.bounds, d.visible});
            return true;
        }
    } walk;
    walk_drawn(root, layout, scrolls, walk);
    return walk.seen;
}

template <class T>
std::size_t count_of(const std::vector<Seen>& seen) {
    std::size_t n = 0;
    for (const Seen& s : seen) n += std::holds_alternative<T>(s.element->node);
    return n;
}

// A scroll area `height` high, from its top, holding a gap of `above` and then `content`.
Element area_holding(const Palette& p, float height, float above, Element content) {
    std::vector<Element> parts;
    parts.push_back(space(Length::shrink(), Length::fixed(above)));
    parts.push_back(std::move(content));
    Element area = scroll_area(p, Element{Column{std::move(parts), 0, Align::Start}});
    std::get<Scroll>(area.node).height = Length::fixed(height);
    std::get<Scroll>(area.node).anchored_bottom = false;
    return area;
}

TEST(KitDrawn, ATextShowsTheLinesAnEdgeLeavesWhole) {
    // Lines of 13 (size 10). Three lines from 20 in a view 48 high: 20 to 33 and 33 to 46 are
    // whole, 46 to 59 is cut. From 10: 10 to 23 and 23 to 36 are whole, 36 to 49 is cut.
    const Text text{"aaaa bbbb cccc", 10, {}, FontFace::Regular, LineAlign::Natural};
    EXPECT_EQ(whole_lines(text, {0, 20, 20, 39}, {0, 0, 300, 48}), (Rect{0, 20, 20, 26}));
    EXPECT_EQ(whole_lines(text, {0, 10, 20, 39}, {0, 0, 300, 48}), (Rect{0, 10, 20, 26}));
    EXPECT_EQ(whole_lines(text, {0, 5, 20, 39}, {0, 0, 300, 48}), (Rect{0, 5, 20, 39}));
    // Cut at the top: the lines below the edge.
    EXPECT_EQ(whole_lines(text, {0, -5, 20, 39}, {0, 0, 300, 48}), (Rect{0, 8, 20, 26}));
    // A line cut at both ends of a short area shows nothing; a text squeezed below one line's
    // height has no line to show.
    EXPECT_EQ(whole_lines(text, {0, -5, 20, 39}, {0, 0, 300, 10}).height, 0);
    EXPECT_EQ(whole_lines(text, {0, 0, 20, 7}, {0, 0, 300, 100}).height, 0);

    const Palette p = light_palette(drawn_language);
    Element three_lines{Text{text}};
    const Element tree = area_holding(p, 28, 20, std::move(three_lines));
    const Node tree_layout = layout(tree, {20, 100}, FakeMeasurer{});
    Pointer pointer;
    // The first line (20 to 33) is cut by the area's bottom at 28: the text shows nothing.
    EXPECT_EQ(count_of<Text>(drawn(tree, tree_layout, pointer.scrolls())), 0u);
    pointer.wheel({5, 5}, 10, tree, tree_layout);
    const auto seen = drawn(tree, tree_layout, pointer.scrolls());
    ASSERT_EQ(count_of<Text>(seen), 1u);
}

TEST(KitDrawn, ATextInputCutByAnEdgeIsNeitherDrawnNorFocusable) {
    const Palette p = light_palette(drawn_language);
    Input input;
    input.size = 14;
    input.padding = Padding::sides(10, 12);  // 38.2 high
    const Element tree = area_holding(p, 50, 20, Element{input});
    const Node tree_layout = layout(tree, {200, 100}, FakeMeasurer{});
    Pointer pointer;
    EXPECT_EQ(count_of<Input>(drawn(tree, tree_layout, pointer.scrolls())), 0u);
    EXPECT_EQ(input_at({50, 30}, tree, tree_layout, pointer.scrolls()), std::nullopt);
    pointer.pressed({{50, 30}, {50, 30}}, tree, tree_layout);
    EXPECT_EQ(pointer.focused_input(tree), nullptr);
    // Scrolled until whole, it is drawn and takes the keyboard.
    pointer.wheel({50, 30}, 20, tree, tree_layout);
    EXPECT_EQ(count_of<Input>(drawn(tree, tree_layout, pointer.scrolls())), 1u);
    pointer.pressed({{50, 30}, {50, 30}}, tree, tree_layout);
    EXPECT_NE(pointer.focused_input(tree), nullptr);
}

// Whether the first box of what a walk draws has its frame drawn.
bool first_frame_drawn(const Element& root, const Node& layout) {
    struct Walk final : DrawnVisitor {
        std::optional<bool> frame;
        bool enter(const Drawn& d) override {
            if (!frame && std::holds_alternative<Container>(d.element.node) && std::get<Container>(d.element.node).style)
                frame = frame_drawn(d);
            return true;
        }
    } walk;
    walk_drawn(root, layout, Pointer{}.scrolls(), walk);
    return walk.frame.value_or(false);
}

TEST(KitDrawn, ACardsFrameGivesWayWhereAnEdgeCutsItAndItsLinesStay) {
    const Palette p = light_palette(drawn_language);
    // A card (padding 10) of one line of 13 (size 10) from 20 in an area of `height`: the card
    // stands from 20 to 53 and its line from 30 to 43.
    const struct {
        float height;
        bool frame;
        bool line;
    } cases[] = {{25, false, false}, {40, false, false}, {44, false, true}, {53, true, true}, {100, true, true}};
    for (const auto& c : cases) {
        const Element tree = area_holding(p, c.height, 20, card(p, 10, ui::kit::text(p, "Participants", 10, p.text, FontFace::Bold)));
        const Node tree_layout = layout(tree, {200, 200}, FakeMeasurer{});
        EXPECT_EQ(first_frame_drawn(tree, tree_layout), c.frame) << c.height;
        EXPECT_EQ(count_of<Text>(drawn(tree, tree_layout, Pointer{}.scrolls())) > 0, c.line) << c.height;
    }
}

TEST(KitDrawn, ABadgeADotAndAnIconThatAnEdgeCutsAreLeftOutWhole) {
    const Palette p = light_palette(drawn_language);
    // Each from 20 in an area 30 high: the badge (19.6 high, its line 15.6) and the icon (18) are cut,
    // the dot (10) is whole; in an area 40 high all three are whole.
    const struct {
        const char* what;
        Element shown;
        bool whole_in_30;
    } cases[] = {{"badge", badge("Unverified", p.danger, p.danger_soft, FontFace::Bold), false},
                 {"dot", dot(10, p.text), true},
                 {"icon", icon_canvas(IconKind::Alert, 0, p.text, 18), false}};
    for (const auto& c : cases) {
        for (const float height : {30.0f, 40.0f}) {
            const Element tree = area_holding(p, height, 20, c.shown);
            const auto seen = drawn(tree, layout(tree, {200, 200}, FakeMeasurer{}), Pointer{}.scrolls());
            // What is drawn besides the area and its column: the box or the icon, and the badge's text.
            const bool shown = seen.size() > 2;
            EXPECT_EQ(shown, height == 40 || c.whole_in_30) << c.what << " in " << height;
            EXPECT_EQ(count_of<Text>(seen), shown && c.what == std::string("badge") ? 1u : 0u) << c.what << " in " << height;
        }
    }
    // A dot cut in half is left out too.
    const Element half = area_holding(p, 25, 20, dot(10, p.text));
    EXPECT_EQ(count_of<Container>(drawn(half, layout(half, {200, 200}, FakeMeasurer{}), Pointer{}.scrolls())), 0u);
}

// A box larger than the view it is shown in could never be seen whole: it shows the lines the
// edge leaves whole, and is left out only where none is.
TEST(KitDrawn, ABoxLargerThanItsViewShowsItsWholeLines) {
    const Palette p = light_palette(drawn_language);
    // Three lines of 13 from 22 (a filled box from 20 with a padding of 2): the area of 40 holds
    // the first line whole (22 to 35); one of 30 holds none.
    const auto box_in = [&](float height) {
        Container box;
        box.content.push_back(Element{Text{"one two three", 10, p.text, FontFace::Regular, LineAlign::Natural}});
        box.width = Length::fixed(24);  // a word a line
        box.padding = Padding::all(2);
        box.style = ui::style::filled(p.surface_alt, 8);
        return area_holding(p, height, 20, Element{std::move(box)});
    };
    for (const auto& [height, shown] : {std::pair{40.0f, true}, std::pair{30.0f, false}}) {
        const Element tree = box_in(height);
        const auto seen = drawn(tree, layout(tree, {200, 200}, FakeMeasurer{}), Pointer{}.scrolls());
        EXPECT_EQ(count_of<Text>(seen) > 0, shown) << height;
        EXPECT_EQ(count_of<Container>(seen) > 0, shown) << height;
    }
}

}  // namespace
}  // namespace zanur::test
