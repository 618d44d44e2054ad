// What an edge hides: a text shows only the lines an edge leaves whole, a text input cut by an
// edge is neither drawn nor focusable, and a box none of whose lines shows and a cut icon are
// left out whole.
#include <gtest/gtest.h>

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
    pointer.pressed({50, 30}, tree, tree_layout);
    EXPECT_EQ(pointer.focused_input(tree), nullptr);
    // Scrolled until whole, it is drawn and takes the keyboard.
    pointer.wheel({50, 30}, 20, tree, tree_layout);
    EXPECT_EQ(count_of<Input>(drawn(tree, tree_layout, pointer.scrolls())), 1u);
    pointer.pressed({50, 30}, tree, tree_layout);
    EXPECT_NE(pointer.focused_input(tree), nullptr);
}

TEST(KitDrawn, ABoxNoneOfWhoseLinesShowsAndACutIconAreLeftOutWhole) {
    const Palette p = light_palette(drawn_language);
    // A card (padding 10) of one line of 13 (size 10) from 20 in an area of `height`: the line
    // stands from 30 to 43.
    const auto card_in = [&](float height) {
        return area_holding(p, height, 20, card(p, 10, ui::kit::text(p, "Participants", 10, p.text, FontFace::Bold)));
    };
    const struct {
        float height;
        bool box_drawn;
    } cases[] = {{25, false}, {40, false}, {44, true}, {100, true}};
    for (const auto& c : cases) {
        const Element tree = card_in(c.height);
        const Node tree_layout = layout(tree, {200, 200}, FakeMeasurer{});
        const auto seen = drawn(tree, tree_layout, Pointer{}.scrolls());
        EXPECT_EQ(count_of<Container>(seen) > 0, c.box_drawn) << c.height;
        EXPECT_EQ(count_of<Text>(seen) > 0, c.box_drawn) << c.height;
    }
    // An icon the edge cuts is left out, as a sliver of it means nothing.
    const Element icon = area_holding(p, 25, 20, icon_canvas(IconKind::Alert, 0, p.text, 18));
    EXPECT_EQ(count_of<Canvas>(drawn(icon, layout(icon, {200, 200}, FakeMeasurer{}), Pointer{}.scrolls())), 0u);
    // A box with nothing to read (a divider, a dot) is drawn where it shows.
    const Element rule = area_holding(p, 25, 20, dot(10, p.text));
    EXPECT_EQ(count_of<Container>(drawn(rule, layout(rule, {200, 200}, FakeMeasurer{}), Pointer{}.scrolls())), 1u);
}

}  // namespace
}  // namespace zanur::test
