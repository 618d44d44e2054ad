// Every screen of the window as a person meets it, in French, English and Arabic, laid out with
// Qt's text shaping at the window's size: no control cut by the window's edge or drawn over a
// footer, none covered by another, and each scroll area's first text in view when its screen
// opens, even after the screen before was scrolled to its end. A scroll area clips what it holds at
// its edge, as any scroll view does. A picture of each screen is kept under the build folder as a
// test artefact.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/language.hpp"
#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/qt/layout_reading.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/qt/qt_environment.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/translations.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"
#include "app/ui/fixtures.hpp"

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using namespace ui_fixture;
using ui::kit::Element;
using ui::kit::ElementPath;
using ui::kit::Node;
using ui::kit::Rect;
using ui::kit::intersection;

const fs::path artefacts = fs::path(ZANUR_BINARY_DIR) / "test-artifacts" / "ui-screens";

// Half a pixel either way is rounding, not a cut.
bool inside(const Rect& inner, const Rect& outer) { return ui::kit::wholly_inside(inner, outer); }
bool overlaps(const Rect& a, const Rect& b) {
    const Rect i = intersection(a, b);
    return i.width > 1 && i.height > 1;
}

// What a person can press, and where it shows: `rect` where it is drawn, `clip` the part of the
// window its scroll areas leave visible.
struct Control {
    ElementPath path;
    std::string label;
    Rect rect;
    Rect clip;
};

struct ScrollArea {
    ElementPath path;
    Rect viewport;
    float content_height = 0;
    std::string first_text;
    Rect first_text_rect;
};

// A text as drawn: where, and the part of the window its scroll areas leave visible.
struct ShownText {
    std::string text;
    Rect rect;
    Rect clip;
    bool whole() const { return inside(rect, clip); }
};

// The laid-out screen read with the scroll offsets the pointer keeps: what is drawn, so neither
// an alternative form not chosen nor what a scroll area's edge hides.
struct ScreenGeometry {
    std::vector<Control> controls;
    std::vector<ScrollArea> scrolls;
    std::vector<ShownText> texts;

    ScreenGeometry(const Element& root, const Node& layout, const ui::kit::ScrollPositions& positions) {
        Walk walk(*this);
        ui::kit::walk_drawn(root, layout, positions, walk);
    }

    const ShownText* text(const std::string& content) const {
        const auto it = std::find_if(texts.begin(), texts.end(), [&](const ShownText& t) { return t.text == content; });
        return it == texts.end() ? nullptr : &*it;
    }

private:
    struct Walk final : ui::kit::DrawnVisitor {
        ScreenGeometry& g;
        std::vector<std::size_t> open_areas;  // indices into g.scrolls of the areas entered

        explicit Walk(ScreenGeometry& geometry) : g(geometry) {}

        bool enter(const ui::kit::Drawn& d) override {
            const Rect& clip = d.visible;
            const Element& e = d.element;
            if (const auto* t = std::get_if<ui::kit::Text>(&e.node); t && !t->text.empty()) {
                const Rect shown = intersection(d.bounds, clip);
                if (shown.width > 0 && shown.height > 0) g.texts.push_back({t->text, d.bounds, clip});
                if (!open_areas.empty()) {
                    ScrollArea& area = g.scrolls[open_areas.back()];
                    if (area.first_text.empty()) {
                        area.first_text = t->text;
                        area.first_text_rect = d.bounds;
                    }
                }
            }
            const bool pressable = std::holds_alternative<ui::kit::Button>(e.node) ||
                                   std::holds_alternative<ui::kit::Input>(e.node) ||
                                   (std::holds_alternative<ui::kit::MouseArea>(e.node) &&
                                    std::get<ui::kit::MouseArea>(e.node).on_press.has_value());
            if (pressable) g.controls.push_back({d.path, first_text_of(e), d.bounds, clip});
            if (std::holds_alternative<ui::kit::Scroll>(e.node) && !d.node.children.empty()) {
                g.scrolls.push_back({d.path, intersection(clip, d.bounds), d.node.children.front().bounds.height, {}, {}});
                open_areas.push_back(g.scrolls.size() - 1);
            }
            return true;
        }
        void leave(const ui::kit::Drawn& d) override {
            if (std::holds_alternative<ui::kit::Scroll>(d.element.node) && !d.node.children.empty()) open_areas.pop_back();
        }
    };
};

bool is_prefix(const ElementPath& a, const ElementPath& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// The faults a person would see on this screen, one line each.
// `as_opened`: the scroll areas stand where the screen opened them.
std::vector<std::string> faults_of(const ScreenGeometry& g, ui::kit::Size window, bool as_opened) {
    std::vector<std::string> faults;
    const Rect whole{0, 0, window.width, window.height};
    for (const Control& c : g.controls) {
        const Rect shown = intersection(c.rect, c.clip);
        if (shown.width <= 0 || shown.height <= 0) continue;  // scrolled out of view
        // A scroll area's edge may cut a control, above or below; nothing cuts one across.
        const bool across = c.rect.x >= -0.5f && c.rect.x + c.rect.width <= window.width + 0.5f;
        if (!across || (c.clip == whole && !inside(c.rect, whole)))
            faults.push_back("'" + c.label + "' crosses the window's edge " + describe(c.rect));
    }
    for (std::size_t i = 0; i < g.controls.size(); ++i) {
        for (std::size_t j = i + 1; j < g.controls.size(); ++j) {
            const Control& a = g.controls[i];
            const Control& b = g.controls[j];
            if (is_prefix(a.path, b.path) || is_prefix(b.path, a.path)) continue;
            if (overlaps(intersection(a.rect, a.clip), intersection(b.rect, b.clip)))
                faults.push_back("'" + a.label + "' " + describe(a.rect) + " and '" + b.label + "' " + describe(b.rect) +
                                 " cover each other");
        }
    }
    if (as_opened) {
        for (const ScrollArea& s : g.scrolls) {
            if (!s.first_text.empty() && !inside(s.first_text_rect, s.viewport))
                faults.push_back("the heading '" + s.first_text + "' is out of view when the screen opens " +
                                 describe(s.first_text_rect));
        }
    }
    return faults;
}

struct Language {
    ui::Language index;
    const char* code;
};
constexpr Language languages[] = {{1, "fr"}, {2, "en"}, {0, "ar"}};

// The first run on a machine that cannot reach the rendezvous service: the ID's line says so in
// red, with its retry button.
UiState first_run(ui::Language language) {
    UiState s = fresh();
    s.custom_title_bar = true;
    s.language = language;
    backend(s, app::fx::Identity{"123 456 789", "abcd-efgh"});
    s.id_status = 2;
    s.presence = 2;
    return s;
}

// A technician's name long enough to wrap wherever it is shown.
constexpr const char* long_name = "Marie-Christine Delacroix-Beaumont, support informatique du siège";

void session_with_words(UiState& s) {
    backend(s, app::fx::SessionStarted{long_name, access::PermissionSet{}, "c1", long_name});
    host::core::SasEntry words;
    words.connection = 1;
    words.participant_id = "1";
    words.name = long_name;
    words.words = {"castor", "violon", "orage", "pinceau", "sabre", "tulipe"};
    words.code = "1234 5678 9012";
    s.session->fingerprints = {words};
}

// The screens in the order a person meets them; each opens after the one before was scrolled to
// its end, as happens when a person reads a screen to its bottom and moves on.
struct Step {
    const char* name;
    std::function<void(UiState&)> to_screen;
    enum Look { Opened, SameScreenLater, ScrolledToEnd } look = Opened;
};

std::vector<Step> steps() {
    return {
        {"home", [](UiState&) {}},
        {"home-online", [](UiState& s) { s.id_status = 0; s.presence = 0; }, Step::SameScreenLater},
        {"settings-top", [](UiState& s) { s.settings_open = true; }},
        {"settings-bottom", [](UiState&) {}, Step::ScrolledToEnd},
        {"home-again", [](UiState& s) { s.settings_open = false; }},
        {"incoming-waiting", [](UiState& s) { backend(s, request(5000ms)); }},
        {"incoming-ready", [](UiState& s) { tick(s, 6s); }, Step::SameScreenLater},
        {"session-docked", session_with_words},
        {"session-full", [](UiState& s) { s.session->dock_mode = false; }},
        {"session-full-bottom", [](UiState&) {}, Step::ScrolledToEnd},
        {"recap", [](UiState& s) {
             s.screen = Screen::Recap;
             s.recap = ui::Recap{"Alice", {{"p1", "Alice", "t"}}, 754, access::PermissionSet{}, {ui::Rating{}}};
         }},
    };
}

void scroll_every_area_to_its_end(ui::kit::Pointer& pointer, const Element& root, const Node& layout,
                                  const ScreenGeometry& g) {
    for (const ScrollArea& s : g.scrolls) {
        const ui::kit::Point centre{s.viewport.x + s.viewport.width / 2, s.viewport.y + s.viewport.height / 2};
        pointer.wheel(centre, s.content_height + 1000, root, layout);
    }
}

// The monitors' free areas the window meets: one where every form fits, 1366 × 768 at 150 %
// (910 × 512 logical), 1280 × 720 with a 40-pixel panel, and the same at 150 % (853 × 453). Where
// a form does not fit, the window takes the room there is.
struct Room {
    const char* name;
    ui::WindowSize free_area;
};
constexpr Room rooms[] = {{"", {1280, 900}}, {"-512", {910, 512}}, {"-680", {1280, 680}}, {"-453", {853, 453}}};

TEST(WindowScreens, NoControlCrossesTheWindowAndEveryScreenOpensAtItsTop) {
    fs::create_directories(artefacts);
    const ui::qt::QtTextMeasurer measurer;
    for (const Room& room : rooms) {
        for (const Language& language : languages) {
            UiState state = first_run(language.index);
            ui::kit::Pointer pointer;
            const std::vector<Step> all = steps();
            for (const Step& step : all) {
                step.to_screen(state);
                const auto size = ui::fitted(ui::window_size_for(state), room.free_area);
                const ui::kit::Size window{size.width, size.height};
                Element root = ui::main_view(state);
                pointer.view_rebuilt(root);
                Node layout = ui::kit::layout(root, window, measurer);
                if (step.look == Step::ScrolledToEnd)
                    scroll_every_area_to_its_end(pointer, root, layout, ScreenGeometry(root, layout, pointer.scrolls()));
                const ScreenGeometry g(root, layout, pointer.scrolls());
                const std::string name = std::string(step.name) + "-" + language.code + room.name;
                ui::qt::render_image(root, window, pointer).save(QString::fromStdString((artefacts / (name + ".png")).string()));
                for (const std::string& fault : faults_of(g, window, step.look != Step::ScrolledToEnd))
                    ADD_FAILURE() << name << ": " << fault;
                EXPECT_FALSE(g.controls.empty()) << name;
                // A person who reads a screen to its end leaves it scrolled there before the next
                // one opens.
                const std::size_t at = static_cast<std::size_t>(&step - all.data());
                if (at + 1 < all.size() && all[at + 1].look != Step::SameScreenLater)
                    scroll_every_area_to_its_end(pointer, root, layout, g);
            }
        }
    }
}

// The home's main action wherever the window has the room the request screen needs: the
// password (or the session code's button) and the main button ("Copy ID and password", in the
// code's tab "Copy code") whole in view as the home opens, online or not, in either tab, with the
// update banner or without.
TEST(WindowScreens, TheHomeShowsThePasswordAndTheMainButtonWithoutScrolling) {
    const ui::qt::QtTextMeasurer measurer;
    struct Look {
        const char* name;
        std::function<void(UiState&)> set;
        // Message kind, copy target (-1: any), whether it is the main button's copy.
        std::vector<std::tuple<std::size_t, int, bool>> controls;
    };
    constexpr std::size_t copy = 4, request_code = 6;
    // Before a code the code's tab has nothing to copy: its main button is off.
    const std::vector<Look> looks = {
        {"offline", [](UiState&) {}, {{copy, 1, false}, {copy, 2, true}}},
        {"online", [](UiState& s) { s.id_status = 0; s.presence = 0; }, {{copy, 1, false}, {copy, 2, true}}},
        {"connecting", [](UiState& s) { s.credentials.reset(); s.id_status = 1; s.presence = 1; },
         {{copy, 1, false}, {copy, 2, true}}},
        {"code-tab", [](UiState& s) { s.password_kind = 1; }, {{request_code, -1, false}}},
        {"code-shown", [](UiState& s) {
             s.password_kind = 1;
             backend(s, app::fx::SessionCode{"123 456 789", 600});
         }, {{copy, 3, false}, {copy, 3, true}}},
        {"update-offered", [](UiState& s) { s.update_state = ui::update::Available{ui::UpdateOffer{"1.0.42", "", {}}}; },
         {{copy, 1, false}, {copy, 2, true}}},
    };
    for (const Room& room : rooms) {
        for (const Language& language : languages) {
            for (const Look& look : looks) {
                UiState state = first_run(language.index);
                look.set(state);
                const auto size = ui::fitted(ui::window_size_for(state), room.free_area);
                const ui::kit::Size window{size.width, size.height};
                const Element root = ui::main_view(state);
                const Node layout = ui::kit::layout(root, window, measurer);
                const ui::kit::Pointer pointer;
                const ScreenGeometry g(root, layout, pointer.scrolls());
                const std::string name = std::string("home-") + look.name + "-" + language.code + room.name;
                for (const auto& [kind, target, main_button] : look.controls) {
                    const auto found = std::find_if(g.controls.begin(), g.controls.end(), [&](const Control& c) {
                        const Element* e = ui::kit::element_at(root, c.path);
                        const auto* b = e ? std::get_if<ui::kit::Button>(&e->node) : nullptr;
                        if (!b || !b->on_press || b->on_press->index() != kind || c.rect.height <= 0) return false;
                        const auto* m = std::get_if<msg::Copy>(&*b->on_press);
                        return target < 0 || (m && static_cast<int>(m->target) == target && m->main_button == main_button);
                    });
                    ASSERT_NE(found, g.controls.end()) << name << ": no button " << kind << "/" << target;
                    EXPECT_TRUE(inside(found->rect, found->clip))
                        << name << ": '" << found->label << "' " << describe(found->rect) << " not whole in "
                        << describe(found->clip);
                }
                if (language.index == 1 && room.name[0] != '\0')
                    ui::qt::render_image(root, window, pointer).save(QString::fromStdString((artefacts / (name + ".png")).string()));
            }
        }
    }
}

// Wherever the request's body is scrolled, its edge never shows a check's heading without the
// result it heads: "✔ Verified" above the answer buttons must not be read without "No
// authenticated account", nor "Permissions" without a box under it.
TEST(WindowScreens, TheRequestNeverShowsAHeadingWithoutWhatItHeads) {
    const ui::qt::QtTextMeasurer measurer;
    struct Request {
        const char* name;
        std::optional<std::string> account, address;
    };
    const std::vector<Request> requests = {{"relayed", std::nullopt, std::nullopt},
                                           {"verified", "Acme Support", std::nullopt},
                                           {"direct", std::nullopt, "192.0.2.7"}};
    for (const Room& room : rooms) {
        for (const Language& language : languages) {
            for (const Request& r : requests) {
                UiState state = first_run(language.index);
                auto incoming = request(5000ms);
                incoming.display_name = r.account;
                incoming.address = r.address;
                backend(state, incoming);
                const auto t = [&](const char* key) { return ui::translate(language.index, key); };
                std::vector<std::pair<std::string, std::string>> checks = {
                    {"✔ " + t("verifiedSection"),
                     r.account ? t("verifiedAccount") + (language.index == 1 ? " : " : ": ") + ui::isolated(*r.account)
                               : t("noVerifiedAccount")},
                    {t("declaredSection"), t("declaredName") + (language.index == 1 ? " :" : ":")},
                };
                if (r.address) checks.push_back({t("directFrom"), ui::isolated(*r.address)});
                else checks.push_back({t("fingerprintLabel"), "a"});
                const auto size = ui::fitted(ui::window_size_for(state), room.free_area);
                const ui::kit::Size window{size.width, size.height};
                const Element root = ui::main_view(state);
                const Node layout = ui::kit::layout(root, window, measurer);
                ui::kit::Pointer pointer;
                const std::string name = std::string("incoming-") + r.name + "-" + language.code + room.name;
                // From the top to the end, 20 pixels at a time: every place of the fold.
                for (int step = 0; step < 60; ++step) {
                    const ScreenGeometry g(root, layout, pointer.scrolls());
                    for (const auto& [heading, result] : checks) {
                        const ShownText* h = g.text(heading);
                        if (!h) continue;
                        const ShownText* shown = g.text(result);
                        EXPECT_TRUE(shown && shown->whole())
                            << name << " at " << step * 20 << " px: '" << heading << "' shows without '" << result << "'";
                    }
                    if (const ShownText* h = g.text(t("permissions")); h && h->whole()) {
                        const bool box = std::any_of(g.controls.begin(), g.controls.end(), [&](const Control& c) {
                            const Element* e = ui::kit::element_at(root, c.path);
                            const auto* b = e ? std::get_if<ui::kit::Button>(&e->node) : nullptr;
                            return b && b->on_press && std::holds_alternative<ui::msg::TogglePermission>(*b->on_press) &&
                                   inside(c.rect, c.clip);
                        });
                        EXPECT_TRUE(box) << name << " at " << step * 20 << " px: '" << t("permissions") << "' shows without a box";
                    }
                    if (step == 0 && room.name[0] != '\0' && std::string(r.name) == "relayed")
                        ui::qt::render_image(root, window, pointer).save(QString::fromStdString((artefacts / (name + ".png")).string()));
                    ASSERT_FALSE(g.scrolls.empty()) << name;
                    const Rect& body = g.scrolls.front().viewport;
                    pointer.wheel({body.x + 10, body.y + 10}, 20, root, layout);
                }
            }
        }
    }
}

// The request's line on the permissions, held by the answers where the boxes may be out of view,
// is true wherever the body is scrolled to: once the boxes are in view above it, it does not send
// the person further down for them. Read in English and French, every 20 pixels from the top to
// the end, with a permission left off.
TEST(WindowScreens, TheRequestsLineOnThePermissionsHoldsAtEveryScrollPosition) {
    const ui::qt::QtTextMeasurer measurer;
    const std::vector<std::pair<ui::Language, std::vector<std::string>>> places = {
        {2, {"further down", "below", "further up", "above"}}, {1, {"plus bas", "ci-dessous", "plus haut", "ci-dessus"}}};
    for (const Room& room : rooms) {
        for (const auto& [language, words] : places) {
            UiState state = first_run(language);
            backend(state, request(5000ms));
            tick(state, 6s);
            apply_event(state, msg::TogglePermission{access::Permission::Clipboard});
            const auto size = ui::fitted(ui::window_size_for(state), room.free_area);
            const ui::kit::Size window{size.width, size.height};
            const Element root = ui::main_view(state);
            const Node layout = ui::kit::layout(root, window, measurer);
            ui::kit::Pointer pointer;
            std::size_t boxes_seen = 0;
            for (int step = 0; step < 60; ++step) {
                const ScreenGeometry g(root, layout, pointer.scrolls());
                float boxes_bottom = 0;
                std::size_t boxes_whole = 0, boxes = 0;
                for (const Control& c : g.controls) {
                    const Element* e = ui::kit::element_at(root, c.path);
                    const auto* b = e ? std::get_if<ui::kit::Button>(&e->node) : nullptr;
                    if (!b || !b->on_press || !std::holds_alternative<ui::msg::TogglePermission>(*b->on_press)) continue;
                    ++boxes;
                    if (inside(c.rect, c.clip)) ++boxes_whole;
                    boxes_bottom = std::max(boxes_bottom, c.rect.y + c.rect.height);
                }
                if (boxes == 0 || boxes_whole < boxes) {
                    ASSERT_FALSE(g.scrolls.empty());
                    pointer.wheel({g.scrolls.front().viewport.x + 10, g.scrolls.front().viewport.y + 10}, 20, root, layout);
                    continue;
                }
                ++boxes_seen;
                for (const ShownText& t : g.texts) {
                    if (!t.whole() || t.rect.y < boxes_bottom) continue;
                    for (const std::string& word : words)
                        EXPECT_EQ(t.text.find(word), std::string::npos)
                            << "at " << step * 20 << " px" << room.name << ", with the boxes in view above it: '" << t.text << "'";
                }
                ASSERT_FALSE(g.scrolls.empty());
                pointer.wheel({g.scrolls.front().viewport.x + 10, g.scrolls.front().viewport.y + 10}, 20, root, layout);
            }
            EXPECT_GT(boxes_seen, 0u) << room.name << ": the boxes never came into view";
        }
    }
}

// Two technicians in the docked panel, the second one in control: in every language the
// participants card's buttons stand inside the dock, each label on one line, and the stop button
// stays in sight; the cards scroll between the header and the buttons where the dock is too short
// for them.
TEST(WindowScreens, TheDockedParticipantsCardFitsTheDockInEveryLanguage) {
    const ui::qt::QtTextMeasurer measurer;
    constexpr std::size_t stop = 26, kick = 19, grant = 20;
    for (ui::Language language = 0; language < 19; ++language) {
        for (const bool online : {false, true}) {
            UiState s = fresh();
            s.language = language;
            s.presence = online ? 0 : 2;
            backend(s, app::fx::SessionStarted{"Technicien", access::PermissionSet{}, "c1", "Technicien"});
            backend(s, app::fx::Roster{{{"1", "Technicien", false}, {"2", "Seconde technicienne", true}}, "2"});
            const auto size = ui::window_size_for(s);
            const ui::kit::Size window{size.width, size.height};
            const Element root = ui::main_view(s);
            const Node layout = ui::kit::layout(root, window, measurer);
            ui::kit::Pointer pointer;
            const std::string name = std::string("session-docked-participants-") + (online ? "online-" : "") +
                                     std::string(app::language_codes[language]);
            std::set<std::vector<std::uint16_t>> seen;  // the card's buttons, shown whole somewhere
            for (int look = 0; look < 2; ++look) {
                const ScreenGeometry g(root, layout, pointer.scrolls());
                for (const std::string& fault : faults_of(g, window, look == 0)) ADD_FAILURE() << name << ": " << fault;
                bool stop_whole = false;
                for (const Control& c : g.controls) {
                    const Element* e = ui::kit::element_at(root, c.path);
                    const auto* b = e ? std::get_if<ui::kit::Button>(&e->node) : nullptr;
                    if (!b || !b->on_press) continue;
                    const std::size_t kind = b->on_press->index();
                    if (kind == stop) stop_whole = inside(c.rect, Rect{0, 0, window.width, window.height});
                    if (kind != kick && kind != grant) continue;
                    seen.insert(c.path);
                    // Padding 5 above and below one line of 12-pixel text.
                    EXPECT_LE(c.rect.height, 10 + 12 * ui::kit::line_height_factor + 0.5f) << name << ": '" << c.label << "' wraps";
                }
                EXPECT_TRUE(stop_whole) << name << ": the stop button out of sight";
                if (look == 0 && language <= 2)
                    ui::qt::render_image(root, window, pointer).save(QString::fromStdString((artefacts / (name + ".png")).string()));
                scroll_every_area_to_its_end(pointer, root, layout, g);
            }
            EXPECT_EQ(seen.size(), 3u) << name << ": the card's three buttons";
        }
    }
}

}  // namespace
}  // namespace zanur::test
