// What the window's buttons do and say: the home's main button copies what its tab shows, the
// copy button pressed is the one that says it copied, a button without words has a name in every
// language, and one action has one name.
#include <gtest/gtest.h>

#include <functional>

#include "app/ui/translations.hpp"
#include "app/ui/views/views.hpp"
#include "fixtures.hpp"
#include "view_walk.hpp"

namespace zanur::test {
namespace {

using namespace ui_fixture;

constexpr Language english_index = 2, french_index = 1;

// A button as a person meets it: what pressing it sends, its first words, the icon on its face
// and its name.
struct SeenButton {
    std::optional<UiMessage> message;
    std::string label;  // empty: no words on its face
    std::optional<ui::kit::IconKind> icon;
    std::string name;
};

// Every button of the tree, in tree order: of a choice of forms, those of every form (each may be
// the one shown), or of the first one alone (the form shown where the room allows).
enum class Forms { All, First };
std::vector<SeenButton> buttons_of(const ui::kit::Element& root, Forms forms) {
    std::vector<SeenButton> out;
    std::function<void(const ui::kit::Element&)> visit = [&](const ui::kit::Element& e) {
        if (const auto* b = std::get_if<ui::kit::Button>(&e.node)) {
            SeenButton seen{b->on_press, {}, {}, b->name};
            const ViewWalk words(b->content.front());
            if (!words.texts.empty()) seen.label = words.texts.front();
            std::function<void(const ui::kit::Element&)> find_icon = [&](const ui::kit::Element& inner) {
                if (const auto* c = std::get_if<ui::kit::Canvas>(&inner.node))
                    if (const auto* icon = std::get_if<ui::kit::Icon>(&c->program); icon && !seen.icon) seen.icon = icon->kind;
                for (const auto& child : ui::kit::children_of(inner)) find_icon(child);
            };
            find_icon(b->content.front());
            out.push_back(std::move(seen));
        }
        if (const auto* choice = std::get_if<ui::kit::FirstThatFits>(&e.node)) {
            for (const auto& alternative : choice->alternatives) {
                visit(alternative);
                if (forms == Forms::First) break;
            }
            return;
        }
        for (const auto& child : ui::kit::children_of(e)) visit(child);
    };
    visit(root);
    return out;
}

// The buttons of the screen shown for `s`, in every form.
std::vector<SeenButton> shown_buttons(const UiState& s) { return buttons_of(ui::main_view(s), Forms::All); }

std::vector<SeenButton> home_buttons(const UiState& s) { return buttons_of(ui::home_view(s, ui::palette_of(s)), Forms::First); }

const msg::Copy* copy_of(const SeenButton& b) { return b.message ? std::get_if<msg::Copy>(&*b.message) : nullptr; }

// The home's copy buttons, pressable or not, in tree order.
std::vector<SeenButton> home_copy_buttons(const UiState& s) {
    std::vector<SeenButton> out;
    for (SeenButton& b : home_buttons(s))
        if (copy_of(b) || b.icon == ui::kit::IconKind::Copy || b.icon == ui::kit::IconKind::Check) out.push_back(std::move(b));
    return out;
}

UiState online_home() {
    UiState s = fresh();
    backend(s, app::fx::Identity{"123 456 789", "abcdefgh", "192.0.2.7:21118"});
    s.id_status = 0;
    s.presence = 0;
    tick(s, 3s);
    return s;
}

UiState offline_home(std::optional<std::string> address) {
    UiState s = fresh();
    backend(s, app::fx::Identity{std::string(app::fx::unknown_id), "abcdefgh", std::move(address)});
    s.id_status = 2;
    s.presence = 2;
    tick(s, 3s);
    return s;
}

UiState code_tab(bool with_code) {
    UiState s = online_home();
    s.password_kind = 1;
    if (with_code) {
        s.temp_code = ui::TempCode{"123 456", 600};
        s.temp_code_since = s.now;
    }
    return s;
}

// The main button: the home's primary action, whose face has words and a copy icon.
std::optional<SeenButton> main_button(const UiState& s) {
    for (SeenButton& b : home_buttons(s))
        if (!b.label.empty() && b.icon == ui::kit::IconKind::Copy) return b;
    return std::nullopt;
}

std::string clipboard_of(const Effects& fx) {
    for (const auto& e : fx)
        if (const auto* w = std::get_if<effect::WriteClipboard>(&e)) return w->text;
    return "<nothing>";
}

// The main button copies what its tab shows: the ID and the password, or the session code the
// technician types alone; without a code yet it has nothing to copy.
TEST(HomeActions, TheMainButtonCopiesWhatItsTabShows) {
    struct Case {
        const char* name;
        UiState state;
        const char* label;
        std::optional<std::string> copied;  // none: the button is off
    };
    const Case cases[] = {
        {"password tab", online_home(), "Copy ID and password", "123 456 789\nabcdefgh"},
        {"code tab with a code", code_tab(true), "Copy code", "123456"},
        {"code tab before a code", code_tab(false), "Copy code", std::nullopt},
    };
    for (const Case& c : cases) {
        UiState s = c.state;
        const auto button = main_button(s);
        ASSERT_TRUE(button) << c.name;
        EXPECT_EQ(button->label, c.label) << c.name;
        ASSERT_EQ(button->message.has_value(), c.copied.has_value()) << c.name;
        if (!c.copied) continue;
        EXPECT_EQ(clipboard_of(apply_event(s, *button->message)), *c.copied) << c.name;
        EXPECT_EQ(main_button(s)->label, "Copied") << c.name;
    }
}

// Of the copy buttons on the screen, the one pressed says for 2 s that it copied (the main button
// in words, an icon with a check and its name), and no other.
TEST(HomeActions, OnlyTheCopyButtonPressedSaysItCopied) {
    const std::vector<std::pair<const char*, UiState>> screens = {
        {"online", online_home()}, {"offline with an address", offline_home("192.0.2.7:21118")}, {"code tab", code_tab(true)}};
    for (const auto& [screen, start] : screens) {
        const std::vector<SeenButton> before = home_copy_buttons(start);
        ASSERT_GE(before.size(), 2u) << screen;
        for (std::size_t pressed = 0; pressed < before.size(); ++pressed) {
            if (!before[pressed].message) continue;
            UiState s = start;
            apply_event(s, *before[pressed].message);
            const std::vector<SeenButton> after = home_copy_buttons(s);
            ASSERT_EQ(after.size(), before.size()) << screen;
            for (std::size_t i = 0; i < after.size(); ++i) {
                const bool says_copied = after[i].label.rfind("Copied", 0) == 0 ||
                                         (after[i].icon == ui::kit::IconKind::Check && after[i].name == "Copied");
                EXPECT_EQ(says_copied, i == pressed) << screen << ": pressed " << pressed << ", button " << i << " ("
                                                     << before[i].label << before[i].name << ")";
            }
            tick(s, 3s + 2s);
            for (std::size_t i = 0; i < after.size(); ++i) {
                const SeenButton again = home_copy_buttons(s)[i];
                EXPECT_EQ(again.label, before[i].label) << screen << ": 2 s later";
                EXPECT_EQ(again.icon, before[i].icon) << screen << ": 2 s later";
            }
        }
    }
}

// The subtitle asks for what the technician is given: the ID, the session code on its tab, or
// offline the connection address the home shows in the ID's place; and the main button, which
// copies the address and the password offline, has one name.
TEST(HomeActions, TheTextsNameWhatTheTechnicianIsGivenAndOneAction) {
    struct Case {
        const char* name;
        UiState state;
        Language language;
        const char* subtitle;
        const char* main_label;
    };
    const Case cases[] = {
        {"online", online_home(), english_index,
         "Give them your ID and this password. You stay in control: you can stop everything at any time.",
         "Copy ID and password"},
        {"offline", offline_home("192.0.2.7:21118"), english_index,
         "Give them the connection address and this password. You stay in control: you can stop everything at any time.",
         "Copy address and password"},
        {"code tab", code_tab(true), english_index,
         "Give them this session code. You stay in control: you can stop everything at any time.", "Copy code"},
        {"offline, French", offline_home("192.0.2.7:21118"), french_index,
         "Donnez-lui l'adresse de connexion et ce mot de passe. Vous gardez la main : vous pouvez tout arrêter à tout moment.",
         "Copier l'adresse et le mot de passe"},
    };
    for (const Case& c : cases) {
        UiState s = c.state;
        s.language = c.language;
        const ViewWalk walk(ui::home_view(s, ui::palette_of(s)));
        EXPECT_TRUE(walk.has_text(c.subtitle)) << c.name;
        EXPECT_EQ(main_button(s)->label, c.main_label) << c.name;
    }
    // In every language the offline main button is one action: not two names joined.
    for (std::size_t i = 0; i < language_count; ++i) {
        const auto l = static_cast<Language>(i);
        UiState s = offline_home("192.0.2.7:21118");
        s.language = l;
        const std::string label = main_button(s)->label;
        EXPECT_EQ(label.find(" · "), std::string::npos) << ui::translate(l, "copyBoth") << ": " << label;
        EXPECT_EQ(label, ui::translate(l, "copyAddressAndPassword"));
        EXPECT_NE(ui::translate(l, "subtitleAddress"), ui::translate(l, "subtitle"));
        EXPECT_NE(ui::translate(l, "subtitleCode"), ui::translate(l, "subtitle"));
    }
}

// The states where a button without words shows: the home (both tabs, online and offline, with
// the window's own title bar), the settings, the session (its chat open), the dock with a
// session code, the recap.
std::vector<std::pair<std::string, UiState>> screens_with_icons() {
    std::vector<std::pair<std::string, UiState>> out;
    UiState home = online_home();
    home.custom_title_bar = true;
    out.emplace_back("home", home);
    out.emplace_back("home without the title bar", online_home());
    out.emplace_back("offline home", offline_home("192.0.2.7:21118"));
    out.emplace_back("session code", code_tab(true));
    UiState settings = online_home();
    settings.settings_open = true;
    out.emplace_back("settings", settings);
    UiState session = in_session();
    session.temp_code = ui::TempCode{"123 456", 600};
    session.temp_code_since = session.now;
    session.session->chat_open = true;
    session.session->dock_mode = false;
    out.emplace_back("session", session);
    session.session->dock_mode = true;
    out.emplace_back("dock", session);
    UiState recap = in_session();
    app::fx::SessionEnded ended;
    ended.label = "Alice";
    ended.recap.push_back({"p1", "Alice", "ticket"});
    backend(recap, ended);
    out.emplace_back("recap", recap);
    return out;
}

// A button whose face has no words (an icon) has a name, in every language, that says what it
// does: on the code's row, a new code, copy and cancel.
TEST(HomeActions, EveryButtonWithoutWordsHasAName) {
    for (const auto& [screen, start] : screens_with_icons()) {
        for (std::size_t i = 0; i < language_count; ++i) {
            const auto l = static_cast<Language>(i);
            UiState s = start;
            s.language = l;
            std::size_t icons = 0;
            for (const SeenButton& b : shown_buttons(s)) {
                if (!b.label.empty()) continue;
                ++icons;
                EXPECT_FALSE(b.name.empty()) << screen << ", language " << int(l) << ": a button without a name ("
                                             << (b.message ? int(b.message->index()) : -1) << ")";
            }
            EXPECT_GT(icons, 0u) << screen;
        }
    }
    const auto names = [](const UiState& s) {
        std::vector<std::string> out;
        for (const SeenButton& b : home_buttons(s))
            if (b.label.empty() && b.message &&
                (std::holds_alternative<msg::RequestTempCode>(*b.message) ||
                 (copy_of(b) && copy_of(b)->target == CopyTarget::TempCode) ||
                 std::holds_alternative<msg::CancelTempCode>(*b.message)))
                out.push_back(b.name);
        return out;
    };
    EXPECT_EQ(names(code_tab(true)), (std::vector<std::string>{"New code", "Copy code", "Cancel code"}));
}

// Taking control back from a technician is one action: it has one name whether the session has
// one technician (the screen's own button) or two (the participants card's), in every language.
TEST(HomeActions, TakingControlBackHasOneNameInEveryLanguage) {
    const auto label_of = [](const UiState& s, auto sample) {
        for (const SeenButton& b : shown_buttons(s))
            if (b.message && std::holds_alternative<decltype(sample)>(*b.message)) return b.label;
        return std::string("<none>");
    };
    for (std::size_t i = 0; i < language_count; ++i) {
        const auto l = static_cast<Language>(i);
        UiState one = in_session();
        backend(one, app::fx::Roster{{{"1", "Alice", true}}, "1"});
        one.session->dock_mode = false;
        one.language = l;
        UiState two = one;
        backend(two, app::fx::Roster{{{"1", "Alice", true}, {"2", "Bob", false}}, "1"});
        two.session->dock_mode = false;
        const std::string alone = label_of(one, msg::ToggleLocalControl{});
        const std::string shared = label_of(two, msg::ReclaimControl{});
        EXPECT_NE(alone, "<none>") << int(l);
        EXPECT_EQ(alone, shared) << "language " << int(l);
    }
}

}  // namespace
}  // namespace zanur::test
