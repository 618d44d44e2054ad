// The kit's colours by status and theme, and the pointer: presses that survive a rebuild,
// disabled controls that emit nothing, a control that came under the resting pointer, which takes
// a press only once it could be seen and looks held until then, the keyboard that stays with its
// input, and scroll areas anchored at their bottom end.
#include <gtest/gtest.h>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/kit/fake_measurer.hpp"

namespace zanur::test {
namespace {

using namespace zanur::ui::kit;
using ui::canvas::rgb;
using ui::canvas::with_alpha;
using ui::style::ButtonStatus;
using namespace std::chrono_literals;

// A pointer event where the window stands still: the same point in it and on the screen.
PointerAt still(Point at, std::chrono::milliseconds when = 0ms) { return {at, at, when}; }

constexpr ui::Language english_language = 2;

const Button& button_of(const Element& e) { return std::get<Button>(e.node); }

TEST(KitStyle, PaletteColoursOfBothThemes) {
    const Palette light = light_palette(english_language);
    const Palette dark = dark_palette(english_language);
    EXPECT_EQ(light.danger_soft, with_alpha(rgb(0xd64545), 0.10f));
    EXPECT_EQ(dark.danger_soft, with_alpha(rgb(0xff6b5e), 0.16f));
    EXPECT_EQ(light.primary, dark.primary);
    EXPECT_EQ(light.background, dark.text);
    EXPECT_EQ(dark.surface, rgb(0x182131));
    for (ui::Language l = 0; l < ui::language_count; ++l) EXPECT_EQ(is_rtl(l), l == 0 || l == 9 || l == 17) << int(l);
}

TEST(KitStyle, ButtonColoursByCaseAndStatus) {
    for (const Palette& p : {light_palette(english_language), dark_palette(english_language)}) {
        struct Case {
            const char* name;
            Element button;
            ButtonStatus status;
            std::optional<Colour> background;
            Colour text;
        };
        Case cases[] = {
            {"primary", primary_button(p, "Go", no_icon, 0, false, ui::msg::AcceptRequest{}), ButtonStatus::Active, p.primary, p.on_primary},
            {"primary hovered", primary_button(p, "Go", no_icon, 0, false, ui::msg::AcceptRequest{}), ButtonStatus::Hovered,
             with_alpha(p.primary, 0.9f), p.on_primary},
            {"danger", primary_button(p, "Stop", no_icon, 0, true, ui::msg::StopSession{}), ButtonStatus::Active, rgb(0xc13333), ui::canvas::white},
            {"danger pressed", primary_button(p, "Stop", no_icon, 0, true, ui::msg::StopSession{}), ButtonStatus::Pressed,
             with_alpha(rgb(0xc13333), 0.9f), ui::canvas::white},
            {"primary disabled", primary_button(p, "Go", no_icon, 0, false, std::nullopt), ButtonStatus::Disabled, p.neutral, p.text_muted},
            {"secondary hovered", secondary_button(p, "Later", ui::msg::RejectRequest{}), ButtonStatus::Hovered, p.neutral, p.text},
            {"secondary disabled", secondary_button(p, "Later", std::nullopt), ButtonStatus::Disabled, p.neutral, ui::canvas::black},
            {"chip selected", chip(p, "FR", true, Length::shrink(), ui::msg::SetLanguage{1}), ButtonStatus::Active, p.text, p.background},
            {"chip selected hovered", chip(p, "FR", true, Length::shrink(), ui::msg::SetLanguage{1}), ButtonStatus::Hovered,
             with_alpha(p.text, 0.9f), p.background},
            {"chip", chip(p, "FR", false, Length::shrink(), ui::msg::SetLanguage{1}), ButtonStatus::Active, p.neutral, p.text},
            {"icon button disabled", icon_button(p, IconKind::Copy, 0, std::nullopt), ButtonStatus::Disabled, p.neutral, p.text_muted},
        };
        for (const Case& c : cases) {
            const auto look = button_of(c.button).style(c.status);
            EXPECT_EQ(look.background, c.background) << c.name;
            EXPECT_EQ(look.text, c.text) << c.name;
        }
        EXPECT_EQ(button_of(secondary_button(p, "x", ui::msg::RejectRequest{})).style(ButtonStatus::Active).border,
                  (ui::style::Border{p.border, 1, 14}));
    }
}

TEST(KitStyle, DisabledControlsDrawTheirContentMuted) {
    const Palette p = light_palette(english_language);
    const Element b = primary_button(p, "Go", std::uint8_t(IconKind::Check), 0, false, std::nullopt);
    const auto& row = std::get<Row>(std::get<Container>(button_of(b).content[0].node).content[0].node);
    EXPECT_EQ(std::get<Icon>(std::get<Canvas>(row.children[0].node).program).colour, p.text_muted);
    EXPECT_EQ(std::get<Text>(row.children[1].node).colour, p.text_muted);
    const Element later = secondary_button(p, "Later", std::nullopt);
    EXPECT_EQ(std::get<Text>(std::get<Container>(button_of(later).content[0].node).content[0].node).colour, p.text_muted);
}

// A control held back under the resting pointer is drawn as one not yet pressable, whatever its
// own look (the dock's red Stop, a card's outlined answer, an area), and still sends its press;
// the rest of the tree keeps its look.
TEST(KitStyle, AHeldControlLooksNotYetPressable) {
    for (const Palette& p : {light_palette(english_language), dark_palette(english_language)}) {
        std::vector<Element> children;
        children.push_back(primary_button(p, "Stop", std::uint8_t(IconKind::Stop), 0, true, ui::msg::StopSession{}));
        children.push_back(secondary_button(p, "Decline", ui::msg::RefuseJoin{}));
        MouseArea tab;
        tab.content.push_back(text(p, "Tab", 12, p.on_primary, FontFace::Bold));
        tab.on_press = ui::msg::DockPressed{};
        tab.on_release = ui::msg::DockReleased{};
        children.push_back({std::move(tab)});
        Element tree{Column{std::move(children), 0, Align::Start}};
        const auto& column = std::get<Column>(tree.node);
        const auto label_of = [](const Element& e) {
            const auto& row = std::get<Row>(std::get<Container>(button_of(e).content[0].node).content[0].node);
            return std::pair(std::get<Icon>(std::get<Canvas>(row.children[0].node).program).colour,
                             std::get<Text>(row.children[1].node).colour);
        };
        const Element decline_before = column.children[1];

        show_held(tree, ui::msg::StopSession{}, p);
        const Button& stop = button_of(column.children[0]);
        EXPECT_EQ(stop.on_press, ui::UiMessage{ui::msg::StopSession{}});
        for (const ButtonStatus status : {ButtonStatus::Active, ButtonStatus::Hovered, ButtonStatus::Pressed})
            EXPECT_EQ(stop.style(status).background, p.neutral);
        EXPECT_EQ(stop.style(ButtonStatus::Active).border.radius, 14);
        EXPECT_EQ(label_of(column.children[0]), std::pair(p.text_muted, p.text_muted));
        EXPECT_EQ(button_of(column.children[1]).style(ButtonStatus::Active), button_of(decline_before).style(ButtonStatus::Active));

        show_held(tree, ui::msg::RefuseJoin{}, p);
        EXPECT_EQ(button_of(column.children[1]).style(ButtonStatus::Hovered).background, p.neutral);
        EXPECT_EQ(std::get<Text>(std::get<Container>(button_of(column.children[1]).content[0].node).content[0].node).colour, p.text_muted);

        show_held(tree, ui::msg::DockPressed{}, p);
        const auto& area = std::get<MouseArea>(column.children[2].node);
        EXPECT_EQ(std::get<Text>(std::get<Container>(area.content[0].node).content[0].node).colour, p.text_muted);
    }
}

TEST(KitStyle, TitleBarButtons) {
    const auto close = ui::style::title_bar_button(true);
    const auto other = ui::style::title_bar_button(false);
    EXPECT_EQ(close(ButtonStatus::Hovered).background, rgb(0xc42b1c));
    EXPECT_EQ(close(ButtonStatus::Pressed).background, rgb(0xb22a1e));
    EXPECT_EQ(other(ButtonStatus::Hovered).background, with_alpha(ui::canvas::white, 0.10f));
    EXPECT_EQ(other(ButtonStatus::Pressed).background, with_alpha(ui::canvas::white, 0.06f));
    EXPECT_EQ(other(ButtonStatus::Active).background, std::nullopt);
}

// A column of a primary button (message 14) and a disabled one, as a view would rebuild it.
Element two_buttons(const Palette& p, const char* first_label) {
    std::vector<Element> children;
    children.push_back(primary_button(p, first_label, no_icon, 0, false, ui::msg::AcceptRequest{}));
    children.push_back(primary_button(p, "Off", no_icon, 0, false, std::nullopt));
    return {Column{std::move(children), 10, Align::Start}};
}

TEST(KitPointer, PressAndReleaseOnOneButtonEmitsItsMessage) {
    const Palette p = light_palette(english_language);
    const Element before = two_buttons(p, "Accept");
    const Node before_layout = layout(before, {576, 720}, FakeMeasurer{});
    Pointer pointer;
    pointer.pressed(still({100, 20}), before, before_layout);
    EXPECT_EQ(pointer.status({0}, window_rect(before_layout, {0}), true), ButtonStatus::Pressed);
    // The view is rebuilt (a tick changed a label) between press and release.
    const Element after = two_buttons(p, "Accept (3)");
    const Node after_layout = layout(after, {576, 720}, FakeMeasurer{});
    const auto message = pointer.released(still({110, 25}, 80ms), after, after_layout);
    ASSERT_TRUE(message);
    EXPECT_TRUE(std::holds_alternative<ui::msg::AcceptRequest>(*message));
}

TEST(KitPointer, NothingIsEmittedAwayFromTheButtonPressedOrByADisabledOne) {
    const Palette p = light_palette(english_language);
    const Element tree = two_buttons(p, "Accept");
    const Node tree_layout = layout(tree, {576, 720}, FakeMeasurer{});
    Pointer pointer;
    pointer.pressed(still({100, 20}), tree, tree_layout);
    EXPECT_FALSE(pointer.released(still({100, 80}), tree, tree_layout));  // released on the other button
    pointer.pressed(still({100, 80}), tree, tree_layout);                  // the disabled one
    EXPECT_FALSE(pointer.released(still({100, 80}), tree, tree_layout));
    pointer.pressed(still({100, 300}), tree, tree_layout);  // below every button
    EXPECT_FALSE(pointer.released(still({100, 20}), tree, tree_layout));
    pointer.moved(still({100, 80}), tree, tree_layout);
    EXPECT_EQ(pointer.status({1}, window_rect(tree_layout, {1}), false), ButtonStatus::Disabled);
    pointer.moved(still({100, 20}), tree, tree_layout);
    EXPECT_EQ(pointer.status({0}, window_rect(tree_layout, {0}), true), ButtonStatus::Hovered);
}

// A column of buttons 52 high, from the top: each sends its message.
Element buttons_sending(const Palette& p, std::vector<ui::UiMessage> messages) {
    std::vector<Element> children;
    for (ui::UiMessage& m : messages) children.push_back(primary_button(p, "x", no_icon, 0, false, std::move(m)));
    return {Column{std::move(children), 0, Align::Start}};
}

// The pointer rests at (100, 20) over the first of a column of buttons when the window changes
// under it 100 ms later: the person's own click took control back (the button goes and Stop rises
// into its place), or the host's news came (a card's button arrives, a row goes). A control that
// came there and lets someone in, gives control or ends the session takes no press until the
// pointer has moved past the double-click distance, however long it stands there; any other takes
// presses once it has stood there a second, and presses held back in that second do not start it
// again. A control that sends what the one before sent is the same control, in its new role, and
// takes the press at once.
TEST(KitPointer, AControlThatCameUnderTheRestingPointerTakesAPressOnceItCouldBeSeen) {
    const Palette p = light_palette(english_language);
    const ui::UiMessage reclaim = ui::msg::ReclaimControl{}, stop = ui::msg::StopSession{}, let_in = ui::msg::AnswerJoin{true},
                        decline = ui::msg::RefuseJoin{};
    struct Press {
        std::chrono::milliseconds when;
        std::optional<ui::UiMessage> sends;  // what its release sends
    };
    // Presses every 300 ms from `from` through `to`, none of which is taken.
    const auto held_every_300ms = [](std::chrono::milliseconds from, std::chrono::milliseconds to) {
        std::vector<Press> presses;
        for (auto when = from; when <= to; when += 300ms) presses.push_back({when, std::nullopt});
        return presses;
    };
    const auto then = [](std::vector<Press> presses, Press last) {
        presses.push_back(last);
        return presses;
    };
    struct Case {
        const char* what;
        bool clicked_first;                      // the change answers a click at 0 ms
        std::vector<ui::UiMessage> before, after;
        PointerAt rests;                         // where the pointer rests as the window changes
        std::vector<PointerAt> moves;            // its movements after the change
        std::vector<Press> presses;              // where it last was
    };
    const Point at{100, 20};
    const std::vector<Case> cases{
        {"the click's own change, a second click at once", true, {reclaim, stop}, {stop}, still(at, 100ms), {},
         {{330ms, std::nullopt}}},
        {"the click's own change, Stop clicked again 1.3 s later", true, {reclaim, stop}, {stop}, still(at, 100ms), {},
         {{1300ms, std::nullopt}}},
        {"a card's button arrives, clicked at once", false, {stop}, {let_in, stop}, still(at, 100ms), {},
         {{100ms, std::nullopt}}},
        {"a card's answer that lets in, clicked at 1.2 s and at 3 s", false, {stop}, {let_in, stop}, still(at, 100ms), {},
         {{1300ms, std::nullopt}, {3100ms, std::nullopt}}},
        {"a card's answer that lets in, clicked every 300 ms", false, {stop}, {let_in, stop}, still(at, 100ms), {},
         held_every_300ms(100ms, 3100ms)},
        {"a decline, clicked just within the second", false, {stop}, {decline, stop}, still(at, 100ms), {}, {{1099ms, std::nullopt}}},
        {"a decline, clicked once it stood a second", false, {stop}, {decline, stop}, still(at, 100ms), {}, {{1100ms, decline}}},
        {"a decline: presses held back do not start the second again", false, {stop}, {decline, stop}, still(at, 100ms), {},
         then(held_every_300ms(100ms, 1000ms), {1100ms, decline})},
        {"where nothing took presses before", false, {}, {let_in}, still(at, 100ms), {}, {{500ms, std::nullopt}, {2500ms, std::nullopt}}},
        {"after a jitter within the distance", false, {stop}, {let_in, stop}, still(at, 100ms),
         {{{103, 24}, {103, 24}, 300ms}}, {{400ms, std::nullopt}, {2400ms, std::nullopt}}},
        {"once the pointer moved away and back", false, {stop}, {let_in, stop}, still(at, 100ms),
         {still({100, 40}, 300ms), still(at, 350ms)}, {{400ms, let_in}}},
        {"the same control in its new role", true, {reclaim, stop}, {reclaim, stop}, still(at, 100ms), {}, {{330ms, reclaim}}},
        {"where the window moved under the pointer", false, {let_in, stop}, {let_in, stop}, {{100, 72}, at, 100ms}, {},
         {{300ms, std::nullopt}, {1300ms, std::nullopt}}},
        {"where the window moved a decline under the pointer", false, {let_in, decline}, {let_in, decline}, {{100, 72}, at, 100ms}, {},
         {{300ms, std::nullopt}, {1100ms, decline}}},
    };
    for (const Case& c : cases) {
        Pointer pointer(RestRule{5, 1000ms});
        const Element before = buttons_sending(p, c.before);
        const Node before_layout = layout(before, {300, 400}, FakeMeasurer{});
        pointer.moved(still(at, 0ms), before, before_layout);
        if (c.clicked_first) {
            pointer.pressed(still(at, 0ms), before, before_layout);
            ASSERT_EQ(pointer.released(still(at, 80ms), before, before_layout), reclaim) << c.what;
        }
        const Element after = buttons_sending(p, c.after);
        const Node after_layout = layout(after, {300, 400}, FakeMeasurer{});
        pointer.view_rebuilt(after);
        pointer.view_shown(c.rests, after, after_layout);
        PointerAt last = c.rests;
        for (const PointerAt& move : c.moves) pointer.moved(last = move, after, after_layout);
        for (const Press& press : c.presses) {
            last.when = press.when;
            pointer.pressed(last, after, after_layout);
            const int row = static_cast<int>(last.in_window.y / 52);
            const ElementPath under{static_cast<std::uint16_t>(row)};
            EXPECT_EQ(pointer.status(under, window_rect(after_layout, {row}), true) == ButtonStatus::Pressed, press.sends.has_value())
                << c.what << " at " << press.when.count();
            PointerAt release = last;
            release.when += 60ms;
            EXPECT_EQ(pointer.released(release, after, after_layout), press.sends) << c.what << " at " << press.when.count();
        }
    }
}

// What the window draws as held, and when it must draw it anew: a weighty control stays held
// until the pointer moves, another until its second is over, counted from when it came.
TEST(KitPointer, TheHeldControlIsKnownUntilItTakesPresses) {
    const Palette p = light_palette(english_language);
    const ui::UiMessage stop = ui::msg::StopSession{}, let_in = ui::msg::AnswerJoin{true}, decline = ui::msg::RefuseJoin{};
    const Element before = buttons_sending(p, {stop});
    const Node before_layout = layout(before, {300, 400}, FakeMeasurer{});
    for (const auto& [came, weighty] : {std::pair(let_in, true), std::pair(decline, false)}) {
        Pointer pointer(RestRule{5, 1000ms});
        pointer.moved(still({100, 20}, 0ms), before, before_layout);
        EXPECT_EQ(pointer.held(50ms), std::nullopt);
        const Element after = buttons_sending(p, {came, stop});
        const Node after_layout = layout(after, {300, 400}, FakeMeasurer{});
        pointer.view_shown(still({100, 20}, 100ms), after, after_layout);
        EXPECT_EQ(pointer.held(100ms), came);
        pointer.pressed(still({100, 20}, 400ms), after, after_layout);
        pointer.released(still({100, 20}, 460ms), after, after_layout);
        EXPECT_EQ(pointer.held(1099ms), came);
        EXPECT_EQ(pointer.held(1100ms), weighty ? std::optional(came) : std::nullopt);
        EXPECT_EQ(pointer.held_until(), weighty ? std::nullopt : std::optional(1100ms)) << "the held press did not start it again";
        EXPECT_EQ(pointer.held(60s), weighty ? std::optional(came) : std::nullopt);
        pointer.moved(still({106, 20}, 61s), after, after_layout);
        EXPECT_EQ(pointer.held(61s), std::nullopt);
        EXPECT_EQ(pointer.held_until(), std::nullopt);
    }
}

// The request's answers count down through the safety delay, disabled, under the eyes of the
// person: where one opens under the resting pointer (where it rested as the request came, too),
// it takes presses at once.
TEST(KitPointer, AnAnswerWatchedCountingDownTakesPressesAsItOpens) {
    const Palette p = light_palette(english_language);
    const auto answers = [&](bool open) {
        std::vector<Element> children;
        for (const ui::UiMessage& sends : {ui::UiMessage{ui::msg::AcceptRequest{}}, ui::UiMessage{ui::msg::AcceptViewOnly{}}}) {
            Element b = primary_button(p, "x", no_icon, 0, false, open ? std::optional(sends) : std::nullopt);
            if (!open) std::get<Button>(b.node).opens_to = sends;
            children.push_back(std::move(b));
        }
        children.push_back(primary_button(p, "Decline", no_icon, 0, false, ui::msg::RejectRequest{}));
        return Element{Column{std::move(children), 0, Align::Start}};
    };
    const Element home = buttons_sending(p, {ui::msg::Copy{}});
    const Element counting = answers(false), open = answers(true);
    const Node home_layout = layout(home, {300, 400}, FakeMeasurer{});
    const Node counting_layout = layout(counting, {300, 400}, FakeMeasurer{});
    const Node open_layout = layout(open, {300, 400}, FakeMeasurer{});
    for (const Point at : {Point{100, 20}, Point{100, 70}}) {
        Pointer pointer(RestRule{5, 1000ms});
        pointer.moved(still(at, 0ms), home, home_layout);
        pointer.view_shown(still(at, 100ms), counting, counting_layout);  // the request came
        EXPECT_EQ(pointer.held(200ms), std::nullopt);
        for (auto when = 400ms; when < 5100ms; when += 400ms) {
            EXPECT_EQ(pointer.pressed(still(at, when), counting, counting_layout), std::nullopt);
            EXPECT_EQ(pointer.released(still(at, when + 60ms), counting, counting_layout), std::nullopt);
        }
        pointer.view_shown(still(at, 5100ms), open, open_layout);  // the delay is over
        EXPECT_EQ(pointer.held(5100ms), std::nullopt);
        pointer.pressed(still(at, 5200ms), open, open_layout);
        const ui::UiMessage sent = *pointer.released(still(at, 5260ms), open, open_layout);
        EXPECT_EQ(sent, at.y < 52 ? ui::UiMessage{ui::msg::AcceptRequest{}} : ui::UiMessage{ui::msg::AcceptViewOnly{}});
    }
}

// The keyboard stays with the text input it was given to, known by its key, wherever a new view
// pass puts it: a card arriving above the chat's line moves it down the tree.
TEST(KitPointer, TheKeyboardStaysWithItsInputWhereverTheViewMovesIt) {
    const Palette p = light_palette(english_language);
    const auto screen = [&](bool card, const std::string& draft) {
        std::vector<Element> children;
        if (card) children.push_back(primary_button(p, "View and control", no_icon, 0, true, ui::msg::AnswerJoin{true}));
        Input line;
        line.value = draft;
        line.key = "chat";
        line.on_change = [](std::string text) -> ui::UiMessage { return ui::msg::ChatDraftChanged{std::move(text)}; };
        children.push_back({std::move(line)});
        Input other;
        other.key = "other";
        children.push_back({std::move(other)});
        return Element{Column{std::move(children), 0, Align::Start}};
    };
    Pointer pointer;
    const Element before = screen(false, "def");
    const Node before_layout = layout(before, {300, 400}, FakeMeasurer{});
    pointer.pressed(still({100, 5}), before, before_layout);
    pointer.released(still({100, 5}, 60ms), before, before_layout);
    ASSERT_NE(pointer.focused_input(before), nullptr);
    pointer.edited({"def", {1, 1}});  // the caret moved back into the draft
    const Element after = screen(true, "def");
    const Node after_layout = layout(after, {300, 400}, FakeMeasurer{});
    pointer.view_rebuilt(after);
    pointer.keep_focus(after, after_layout);
    const Input* focused = pointer.focused_input(after);
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->key, "chat");
    EXPECT_EQ(pointer.edit_cursor("def").caret, 1u);
    // Gone from the tree, it takes the keyboard with it: no key goes to another input.
    const Element without{Column{}};
    pointer.keep_focus(without, layout(without, {300, 400}, FakeMeasurer{}));
    EXPECT_EQ(pointer.focused_input(after), nullptr);
}

// A change the window was not told of is found at the press: the pointer has not moved and
// another control is under it, which has come there now.
TEST(KitPointer, AChangeFoundAtThePressHoldsThatPressBack) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    const Element before = buttons_sending(p, {ui::msg::GrantControl{"2"}, ui::msg::StopSession{}});
    const Element after = buttons_sending(p, {ui::msg::GrantControl{"3"}});
    const Node before_layout = layout(before, {300, 400}, FakeMeasurer{});
    const Node after_layout = layout(after, {300, 400}, FakeMeasurer{});
    pointer.moved(still({100, 20}, 0ms), before, before_layout);
    EXPECT_EQ(pointer.pressed(still({100, 20}, 5s), after, after_layout), std::nullopt);
    EXPECT_EQ(pointer.released(still({100, 20}, 5060ms), after, after_layout), std::nullopt);
    // Hand over control is held until the pointer moves, however long it stands there.
    pointer.pressed(still({100, 20}, 8s), after, after_layout);
    EXPECT_EQ(pointer.released(still({100, 20}, 8060ms), after, after_layout), std::nullopt);
    pointer.moved(still({100, 26}, 8100ms), after, after_layout);
    pointer.pressed(still({100, 26}, 8200ms), after, after_layout);
    EXPECT_EQ(pointer.released(still({100, 26}, 8260ms), after, after_layout), ui::UiMessage{ui::msg::GrantControl{"3"}});
}

// A window that grows under a pointer resting outside it brings its controls under the pointer
// as much as one that changes under a pointer inside it.
TEST(KitPointer, AWindowThatGrowsUnderAPointerOutsideItHoldsThePressBack) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    const Element tree = buttons_sending(p, {ui::msg::AnswerJoin{true}, ui::msg::StopSession{}});
    const Node tree_layout = layout(tree, {300, 400}, FakeMeasurer{});
    pointer.moved(still({100, 20}, 0ms), tree, tree_layout);
    pointer.left();
    pointer.view_shown({{100, 70}, {100, 20}, 2s}, tree, tree_layout);
    EXPECT_EQ(pointer.pressed({{100, 70}, {100, 20}, 2200ms}, tree, tree_layout), std::nullopt);
    EXPECT_EQ(pointer.released({{100, 70}, {100, 20}, 2260ms}, tree, tree_layout), std::nullopt);
    // Once moved into it, the person sees where the pointer is.
    pointer.moved({{100, 30}, {100, 30}, 2300ms}, tree, tree_layout);
    pointer.pressed({{100, 30}, {100, 30}, 2350ms}, tree, tree_layout);
    EXPECT_EQ(pointer.released({{100, 30}, {100, 30}, 2400ms}, tree, tree_layout), ui::UiMessage{ui::msg::AnswerJoin{true}});
}

// What the release sends is what the press reached: a control that another took the place of
// while the button was held down (the host's answer to an earlier press) sends nothing.
TEST(KitPointer, AReleaseSendsOnlyWhatThePressReached) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    const Element before = buttons_sending(p, {ui::msg::ReclaimControl{}, ui::msg::StopSession{}});
    const Element after = buttons_sending(p, {ui::msg::StopSession{}});
    const Node before_layout = layout(before, {300, 400}, FakeMeasurer{});
    const Node after_layout = layout(after, {300, 400}, FakeMeasurer{});
    pointer.pressed(still({100, 20}), before, before_layout);
    EXPECT_EQ(pointer.released(still({100, 20}, 80ms), after, after_layout), std::nullopt);
    // Stop came under the resting pointer: pressed again once the pointer moved, it stops.
    pointer.moved(still({100, 30}, 2s), after, after_layout);
    pointer.pressed(still({100, 30}, 2050ms), after, after_layout);
    EXPECT_EQ(pointer.released(still({100, 30}, 2080ms), after, after_layout), ui::UiMessage{ui::msg::StopSession{}});
}

// An area that takes presses (the dock's tab that takes the folded panel's place) is held back as
// a button is, and once the pointer has moved away and back it takes presses again.
TEST(KitPointer, AnAreaThatCameUnderTheRestingPointerIsHeldBackToo) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    const Element before = buttons_sending(p, {ui::msg::ToggleDockCollapsed{}});
    const Node before_layout = layout(before, {300, 400}, FakeMeasurer{});
    MouseArea tab;
    tab.content.push_back(space(Length::fill(), Length::fixed(64)));
    tab.on_press = ui::msg::DockPressed{};
    tab.on_release = ui::msg::DockReleased{};
    const Element after{std::move(tab)};
    const Node after_layout = layout(after, {300, 400}, FakeMeasurer{});
    pointer.pressed(still({100, 20}), before, before_layout);
    ASSERT_TRUE(pointer.released(still({100, 20}, 80ms), before, before_layout));
    pointer.view_shown(still({100, 20}, 90ms), after, after_layout);
    EXPECT_EQ(pointer.pressed(still({100, 20}, 300ms), after, after_layout), std::nullopt);
    EXPECT_EQ(pointer.released(still({100, 20}, 360ms), after, after_layout), std::nullopt);
    pointer.moved(still({100, 40}, 380ms), after, after_layout);
    pointer.moved(still({100, 20}, 390ms), after, after_layout);
    EXPECT_EQ(pointer.pressed(still({100, 20}, 400ms), after, after_layout), ui::UiMessage{ui::msg::DockPressed{}});
    EXPECT_EQ(pointer.released(still({100, 20}, 460ms), after, after_layout), ui::UiMessage{ui::msg::DockReleased{}});
}

// The wheel is the person's own doing: the control it brings under the pointer takes the press at once.
TEST(KitPointer, AControlTheWheelBringsTakesThePressAtOnce) {
    const Palette p = light_palette(english_language);
    std::vector<ui::UiMessage> kicks;
    for (int i = 0; i < 6; ++i) kicks.push_back(ui::msg::KickParticipant{std::to_string(i)});
    Element tree = scroll_area(p, buttons_sending(p, kicks));
    std::get<Scroll>(tree.node).anchored_bottom = false;
    const Node tree_layout = layout(tree, {300, 200}, FakeMeasurer{});
    Pointer pointer;
    pointer.moved(still({100, 20}, 0ms), tree, tree_layout);
    pointer.wheel({100, 20}, 52, tree, tree_layout);
    pointer.view_shown(still({100, 20}, 10ms), tree, tree_layout);
    pointer.pressed(still({100, 20}, 20ms), tree, tree_layout);
    EXPECT_EQ(pointer.released(still({100, 20}, 80ms), tree, tree_layout), ui::UiMessage{ui::msg::KickParticipant{"1"}});
}
Element chat_like(const Palette& p, int lines) {
    std::vector<Element> rows;
    for (int i = 0; i < lines; ++i) rows.push_back(primary_button(p, "line", no_icon, 0, false, ui::msg::Copy{}));
    return scroll_area(p, Element{Column{std::move(rows), 0, Align::Start}});
}

const Scroll chat_area{};

// A screen's scrolling body: 520 of content, starting at its top.
Element screen_area(const Palette& p, const char* screen) {
    Element area = chat_like(p, 10);
    std::get<Scroll>(area.node).anchored_bottom = false;
    std::get<Scroll>(area.node).screen = screen;
    return area;
}

TEST(KitPointer, ScrollAreasStayAnchoredAtTheBottom) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    // 10 buttons of 52 in a 200-high area: the last one is in view, flush with the bottom.
    Element tree = chat_like(p, 10);
    Node tree_layout = layout(tree, {300, 200}, FakeMeasurer{});
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, chat_area, 520, 200), 320);
    pointer.pressed(still({10, 190}), tree, tree_layout);
    EXPECT_TRUE(pointer.released(still({10, 190}), tree, tree_layout));
    // A new line arrives: still the bottom end.
    tree = chat_like(p, 11);
    tree_layout = layout(tree, {300, 200}, FakeMeasurer{});
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, chat_area, 572, 200), 372);
    // The user scrolls up 100: the view stays there when more lines arrive, and back at the
    // bottom it follows new lines again.
    pointer.wheel({10, 10}, -100, tree, tree_layout);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, chat_area, 572, 200), 272);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, chat_area, 624, 200), 324);
    pointer.wheel({10, 10}, 1000, tree, tree_layout);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, chat_area, 624, 200), 424);
    // Content shorter than the area is not moved.
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, chat_area, 150, 200), 0);
}

// A scroll area clips what it holds at its edge: a button that the edge cuts is pressable where it
// shows, and nothing of it is pressable beyond the edge.
// A button that a scroll area's edge cuts is shown whole or not at all: the sliver of one carries
// no label, so it is neither drawn nor pressable until the wheel brings all of it into view.
TEST(KitPointer, AButtonCutByItsScrollAreaIsPressableOnlyOnceWhole) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    // Buttons of 52 in a 130-high area above a footer button: the third one (104 to 156) is cut
    // at the area's bottom edge, and the footer (130 to 182) lies where the rest of it would be.
    Element area = chat_like(p, 4);
    std::get<Scroll>(area.node).height = Length::fixed(130);
    std::get<Scroll>(area.node).anchored_bottom = false;
    std::vector<Element> parts;
    parts.push_back(std::move(area));
    parts.push_back(primary_button(p, "Stop", no_icon, 0, true, ui::msg::StopSession{}));
    const Element tree{Column{std::move(parts), 0, Align::Start}};
    const Node tree_layout = layout(tree, {300, 300}, FakeMeasurer{});
    EXPECT_EQ(button_at({10, 90}, tree, tree_layout, pointer.scrolls()), (ElementPath{0, 0, 1}));
    EXPECT_EQ(button_at({10, 120}, tree, tree_layout, pointer.scrolls()), std::nullopt);
    EXPECT_EQ(button_at({10, 140}, tree, tree_layout, pointer.scrolls()), (ElementPath{1}));
    // Scrolled by 40 the third one (64 to 116) is whole, and the fourth (116 to 168) cut in its turn.
    pointer.wheel({10, 10}, 40, tree, tree_layout);
    EXPECT_EQ(button_at({10, 110}, tree, tree_layout, pointer.scrolls()), (ElementPath{0, 0, 2}));
    EXPECT_EQ(button_at({10, 120}, tree, tree_layout, pointer.scrolls()), std::nullopt);
    EXPECT_EQ(button_at({10, 135}, tree, tree_layout, pointer.scrolls()), (ElementPath{1}));
}

// A screen's area starts at its start again when the screen comes back after another one, even
// when the other screen had no area at the same place to take over its position.
TEST(KitPointer, AnAreaGoneFromTheTreeForgetsWhereItWasScrolled) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    const Element home = screen_area(p, "home");
    const Scroll& area = std::get<Scroll>(home.node);
    const Node home_layout = layout(home, {300, 200}, FakeMeasurer{});
    pointer.view_rebuilt(home);
    pointer.wheel({10, 10}, 100, home, home_layout);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, area, 520, 200), 100);
    pointer.view_rebuilt(home);  // the same screen drawn again keeps its place
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, area, 520, 200), 100);
    pointer.view_rebuilt(Element{Column{}});  // another screen, without any area
    pointer.view_rebuilt(home);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, area, 520, 200), 0);
}

// Nested areas: the wheel scrolls the innermost one under the pointer, and what that one cannot
// take at its end goes on to the area around it, either way.
TEST(KitPointer, TheWheelGoesOnToTheOuterAreaAtTheInnerOnesEnd) {
    const Palette p = light_palette(english_language);
    // An outer area of 200 holding 100 of space, an inner area of 100 (anchored at its bottom,
    // as a chat's history) holding 156, and 300 of space: 500 of content, 300 to scroll.
    Element inner = chat_like(p, 3);
    std::get<Scroll>(inner.node).height = Length::fixed(100);
    std::vector<Element> parts;
    parts.push_back(space(Length::fill(), Length::fixed(100)));
    parts.push_back(std::move(inner));
    parts.push_back(space(Length::fill(), Length::fixed(300)));
    Element outer = scroll_area(p, Element{Column{std::move(parts), 0, Align::Start}});
    std::get<Scroll>(outer.node).anchored_bottom = false;
    const Scroll& outer_area = std::get<Scroll>(outer.node);
    const Scroll& inner_area = std::get<Scroll>(std::get<Column>(outer_area.content.front().node).children[1].node);
    const Node tree_layout = layout(outer, {300, 200}, FakeMeasurer{});
    const ElementPath inner_path{0, 1};
    Pointer pointer;
    const auto outer_offset = [&] { return pointer.scrolls().offset({}, outer_area, 500, 200); };
    const auto inner_offset = [&] { return pointer.scrolls().offset(inner_path, inner_area, 156, 100); };
    ASSERT_FLOAT_EQ(inner_offset(), 56) << "the history opens at its newest line";

    // Over the history at its bottom end: all of the wheel goes to the screen.
    pointer.wheel({10, 150}, 40, outer, tree_layout);
    EXPECT_FLOAT_EQ(inner_offset(), 56);
    EXPECT_FLOAT_EQ(outer_offset(), 40);
    // Up: the history takes what it has (56), the rest (4) moves the screen back.
    pointer.wheel({10, 110}, -60, outer, tree_layout);
    EXPECT_FLOAT_EQ(inner_offset(), 0);
    EXPECT_FLOAT_EQ(outer_offset(), 36);
    // Outside the history only the screen moves, and never beyond its ends.
    pointer.wheel({10, 190}, 1000, outer, tree_layout);
    EXPECT_FLOAT_EQ(inner_offset(), 0);
    EXPECT_FLOAT_EQ(outer_offset(), 300);
}

// A screen that takes the place of another in the tree opens at its own start, not where the
// person left the one before.
TEST(KitPointer, AnotherScreensAreaAtTheSamePlaceStartsAfresh) {
    const Palette p = light_palette(english_language);
    Pointer pointer;
    const Element first = screen_area(p, "home");
    const Node first_layout = layout(first, {300, 200}, FakeMeasurer{});
    pointer.wheel({10, 10}, 1000, first, first_layout);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, std::get<Scroll>(first.node), 520, 200), 320);
    Scroll second = std::get<Scroll>(first.node);
    second.screen = "settings";
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, second, 520, 200), 0);
    // Back on the first screen, and scrolling the second forgets the first one's place.
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, std::get<Scroll>(first.node), 520, 200), 320);
    Element other = first;
    std::get<Scroll>(other.node).screen = "settings";
    pointer.wheel({10, 10}, 40, other, first_layout);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, second, 520, 200), 40);
    EXPECT_FLOAT_EQ(pointer.scrolls().offset({}, std::get<Scroll>(first.node), 520, 200), 0);
}

}  // namespace
}  // namespace zanur::test
