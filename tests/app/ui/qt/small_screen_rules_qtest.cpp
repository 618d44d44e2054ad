// The rules every screen keeps wherever the window opens, checked over every screen and dock state
// the window can show, on the small set-ups a person meets (1366 × 768 at 150 %, 1280 × 720 with
// a 40-pixel panel at 100 % and at 150 %) and on 1920 × 1080, in English, French, Arabic and
// Vietnamese. Each screen is laid out with Qt's text shaping at the size the window takes there and
// read as drawn, scroll areas where the screen opens them:
// (a) a screen's decisions are in view and whole without scrolling;
// (b) the chat history keeps three lines, and the dock has grown to the free area's height before
//     any of its cards scroll;
// (c) nothing lies beyond the window's edge, no text is cut through its letters, no control is cut
//     and no box (a card, a badge, a bubble) is drawn without a whole line in it;
// (d) the home takes its compact form only where the designed window does not fit.
// A picture of each combination on the smallest set-up, and of any that breaks a rule, is kept under
// the build folder as a test artefact.
#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/language.hpp"
#include "app/ui/fixtures.hpp"
#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/qt/layout_reading.hpp"
#include "app/ui/qt/offscreen.hpp"
#include "app/ui/qt/qt_environment.hpp"
#include "app/ui/qt/text_layout.hpp"
#include "app/ui/translations.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"

namespace zanur::test {
namespace {

namespace fs = std::filesystem;
using namespace ui_fixture;
using ui::kit::Element;
using ui::kit::Node;
using ui::kit::Rect;

const fs::path artefacts = fs::path(ZANUR_BINARY_DIR) / "test-artifacts" / "ui-rules";

// ---- the set-ups ----

struct Monitor {
    const char* name;
    ui::WindowSize free_area;  // in logical pixels
    float scale;               // device pixels per logical pixel, for the pictures
    bool smallest = false;
};
constexpr Monitor monitors[] = {{"1366x768-150", {910, 512}, 1.5f},
                                {"1280x720-panel", {1280, 680}, 1},
                                {"1280x720-panel-150", {853, 453}, 1.5f, true},
                                {"1920x1080", {1920, 1080}, 1}};

struct Language {
    ui::Language index;
    const char* code;
    settings::ThemeMode theme;
};
constexpr Language languages[] = {{2, "en", settings::ThemeMode::Light},
                                  {1, "fr", settings::ThemeMode::Light},
                                  {0, "ar", settings::ThemeMode::Dark},
                                  {16, "vi", settings::ThemeMode::Light}};

// ---- the states ----

constexpr const char* direct_address = "192.0.2.2:21118";

UiState base(const Language& language, bool online) {
    UiState s = fresh();
    s.custom_title_bar = true;
    s.language = language.index;
    s.theme = language.theme;
    backend(s, app::fx::Identity{online ? "123 456 789" : std::string(app::fx::unknown_id), "abcdefgh", direct_address});
    s.id_status = online ? 0 : 2;
    s.presence = online ? 0 : 2;
    return s;
}

void with_update(UiState& s) { s.update_state = ui::update::Available{ui::UpdateOffer{"1.0.42", "", {}}}; }

void requested(UiState& s, std::optional<std::string> account, std::optional<std::string> address) {
    auto r = request(5000ms);
    r.declared_name = "Camille Marchetti-Lefèvre";
    r.display_name = std::move(account);
    r.address = std::move(address);
    backend(s, r);
    tick(s, 6s);  // the answers are open
}

void in_a_session(UiState& s) {
    backend(s, app::fx::SessionStarted{"Camille", access::PermissionSet{}, "1", "Camille Marchetti-Lefèvre"});
}

void second_technician(UiState& s) {
    backend(s, app::fx::Roster{{{"1", "Camille Marchetti-Lefèvre", false}, {"2", "Seconde technicienne", true}}, "2"});
}

void chat_open(UiState& s) {
    s.session->chat_open = true;
    for (const char* text : {"Bonjour, je vois votre écran.", "Pouvez-vous ouvrir le panneau de configuration ?",
                             "Merci, je m'en occupe."}) {
        app::fx::ChatMessage m = chat(text, false);
        m.message.text = text;
        m.sender_name = "Camille";
        s.session->chat_messages.push_back(m);
    }
}

void asks_to_join(UiState& s) {
    host::core::RequestView join;
    join.label = "device:9f2c";
    join.name = "Seconde technicienne";
    backend(s, app::fx::JoinRequest{join});
}

void full_screen(UiState& s) { s.session->dock_mode = false; }

void recap_of(UiState& s, std::size_t technicians) {
    app::fx::SessionEnded e;
    e.label = "Camille Marchetti-Lefèvre";
    e.duration_s = 754;
    const char* names[] = {"Camille Marchetti-Lefèvre", "Seconde technicienne"};
    for (std::size_t i = 0; i < technicians; ++i) e.recap.push_back({std::to_string(i + 1), names[i], "t"});
    backend(s, e);
}

struct State {
    const char* name;
    bool online;
    std::function<void(UiState&)> make;
};

std::vector<State> states() {
    return {
        {"home-offline", false, [](UiState&) {}},
        {"home-online", true, [](UiState&) {}},
        {"home-connecting", false, [](UiState& s) { s.id_status = 1; s.presence = 1; }},
        {"home-code", true, [](UiState& s) { s.password_kind = 1; backend(s, app::fx::SessionCode{"123 456 789", 600}); }},
        {"home-code-refused", true, [](UiState& s) { s.password_kind = 1; backend(s, app::fx::SessionCodeUnavailable{}); }},
        {"home-update", true, with_update},
        {"home-update-offline", false, with_update},
        {"request-relayed", true, [](UiState& s) { requested(s, std::nullopt, std::nullopt); }},
        {"request-verified", true, [](UiState& s) { requested(s, "Acme Support", std::nullopt); }},
        {"request-direct", true, [](UiState& s) { requested(s, std::nullopt, "192.0.2.7"); }},
        {"dock-one", true, in_a_session},
        {"dock-one-chat", true, [](UiState& s) { in_a_session(s); chat_open(s); }},
        {"dock-two", true, [](UiState& s) { in_a_session(s); second_technician(s); }},
        {"dock-two-chat", true, [](UiState& s) { in_a_session(s); second_technician(s); chat_open(s); }},
        {"dock-join", true, [](UiState& s) { in_a_session(s); asks_to_join(s); }},
        {"dock-join-chat", true, [](UiState& s) { in_a_session(s); chat_open(s); asks_to_join(s); }},
        {"dock-code", true, [](UiState& s) { in_a_session(s); backend(s, app::fx::SessionCode{"123 456 789", 600}); }},
        {"dock-code-refused", true, [](UiState& s) { in_a_session(s); backend(s, app::fx::SessionCodeUnavailable{}); }},
        {"dock-two-code", true, [](UiState& s) {
             in_a_session(s);
             second_technician(s);
             backend(s, app::fx::SessionCode{"123 456 789", 600});
         }},
        {"session-one", true, [](UiState& s) { in_a_session(s); full_screen(s); }},
        {"session-one-chat", true, [](UiState& s) { in_a_session(s); chat_open(s); full_screen(s); }},
        {"session-two", true, [](UiState& s) { in_a_session(s); second_technician(s); full_screen(s); }},
        {"session-two-chat", true, [](UiState& s) { in_a_session(s); second_technician(s); chat_open(s); full_screen(s); }},
        {"session-join", true, [](UiState& s) { in_a_session(s); asks_to_join(s); full_screen(s); }},
        {"recap-one", true, [](UiState& s) { in_a_session(s); recap_of(s, 1); }},
        {"recap-two", true, [](UiState& s) { in_a_session(s); second_technician(s); recap_of(s, 2); }},
        {"settings", true, [](UiState& s) { s.settings_open = true; }},
    };
}

// ---- the screen as drawn ----

struct Item {
    const Element* element;
    ui::kit::ElementPath path;
    Rect bounds;
    Rect clip;       // what the window and the scroll areas around leave in view
    Rect shown;      // what of it is drawn
    bool in_scroll;  // inside a scroll area
};

struct Area {
    const ui::kit::Scroll* scroll;
    Rect viewport;
    float content = 0;
};

struct Drawn {
    std::vector<Item> items;
    std::vector<Area> areas;
};

Drawn read(const Element& root, const Node& layout, const ui::kit::ScrollPositions& positions) {
    struct Walk final : ui::kit::DrawnVisitor {
        Drawn out;
        int depth = 0;
        bool enter(const ui::kit::Drawn& d) override {
            const Rect& clip = d.visible;
            const auto* text = std::get_if<ui::kit::Text>(&d.element.node);
            const Rect shown = text ? ui::kit::whole_lines(*text, d.bounds, clip) : ui::kit::intersection(d.bounds, clip);
            out.items.push_back({&d.element, d.path, d.bounds, clip, shown, depth > 0});
            if (const auto* s = std::get_if<ui::kit::Scroll>(&d.element.node); s && !d.node.children.empty()) {
                out.areas.push_back({s, ui::kit::intersection(d.bounds, clip), d.node.children.front().bounds.height});
                ++depth;
            }
            return true;
        }
        void leave(const ui::kit::Drawn& d) override {
            if (std::holds_alternative<ui::kit::Scroll>(d.element.node) && !d.node.children.empty()) --depth;
        }
    } walk;
    ui::kit::walk_drawn(root, layout, positions, walk);
    return std::move(walk.out);
}

bool whole(const Item& i) { return ui::kit::wholly_inside(i.bounds, i.clip); }
bool empty(const Rect& r) { return r.width <= 0.5f || r.height <= 0.5f; }
template <class T>
const T* as(const Item& i) {
    return std::get_if<T>(&i.element->node);
}
template <class M>
bool presses(const Item& i) {
    const auto* b = as<ui::kit::Button>(i);
    return b && b->on_press && std::holds_alternative<M>(*b->on_press);
}
bool is_prefix(const ui::kit::ElementPath& a, const ui::kit::ElementPath& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether the drawn part of a text is made of whole lines.
bool whole_lines(const Item& i) {
    const auto* t = as<ui::kit::Text>(i);
    const float line = t->size * ui::kit::line_height_factor;
    const auto on_a_line_edge = [&](float y) {
        const float lines = (y - i.bounds.y) / line;
        return std::abs(lines - std::round(lines)) * line < 0.75f;
    };
    return on_a_line_edge(i.shown.y) && on_a_line_edge(i.shown.y + i.shown.height);
}

// A line of a box: a text, a control or a scroll area it holds, drawn whole.
bool shows_a_whole_line(const Drawn& d, const Item& box) {
    for (const Item& i : d.items) {
        if (&i == &box || !is_prefix(box.path, i.path)) continue;
        if (as<ui::kit::Text>(i) && !empty(i.shown) && whole_lines(i)) return true;
        if ((as<ui::kit::Button>(i) || as<ui::kit::Input>(i)) && whole(i)) return true;
    }
    return false;
}
bool holds_lines(const Element& e) {
    if (std::holds_alternative<ui::kit::Text>(e.node) || std::holds_alternative<ui::kit::Button>(e.node) ||
        std::holds_alternative<ui::kit::Input>(e.node))
        return true;
    const auto children = ui::kit::children_of(e);
    return std::any_of(children.begin(), children.end(), holds_lines);
}

// The decisions a state asks of the person, each found by a test on a drawn element.
struct Decision {
    std::string what;
    std::function<bool(const Item&)> is;
};

std::vector<Decision> decisions_of(const UiState& s) {
    std::vector<Decision> out;
    if (s.screen == ui::Screen::IncomingRequest) {
        out.push_back({"accept", presses<ui::msg::AcceptRequest>});
        out.push_back({"view only", presses<ui::msg::AcceptViewOnly>});
        out.push_back({"decline", presses<ui::msg::RejectRequest>});
    }
    if (s.screen == ui::Screen::Session && s.session) {
        out.push_back({"stop", presses<ui::msg::StopSession>});
        if (s.join_request) {
            const auto join = [](bool control) {
                return [control](const Item& i) {
                    const auto* b = as<ui::kit::Button>(i);
                    const auto* m = b && b->on_press ? std::get_if<ui::msg::AnswerJoin>(&*b->on_press) : nullptr;
                    return m && m->control == control;
                };
            };
            out.push_back({"join: view and control", join(true)});
            out.push_back({"join: view only", join(false)});
            out.push_back({"join: decline", presses<ui::msg::RefuseJoin>});
        }
        if (s.session->chat_open) {
            out.push_back({"chat input", [](const Item& i) {
                               const auto* in = as<ui::kit::Input>(i);
                               return in && in->on_submit && std::holds_alternative<ui::msg::SendChat>(*in->on_submit);
                           }});
            out.push_back({"chat send", presses<ui::msg::SendChat>});
        }
    }
    if (s.screen == ui::Screen::Recap && s.recap) {
        for (std::size_t t = 0; t < s.recap->technicians.size(); ++t) {
            for (std::uint8_t n = 1; n <= 5; ++n) {
                out.push_back({"star " + std::to_string(n) + " of technician " + std::to_string(t + 1), [t, n](const Item& i) {
                                   const auto* b = as<ui::kit::Button>(i);
                                   const auto* m = b && b->on_press ? std::get_if<ui::msg::SetRating>(&*b->on_press) : nullptr;
                                   return m && m->index == t && m->stars == n;
                               }});
            }
        }
        out.push_back({"done", presses<ui::msg::FinishRecap>});
    }
    if (s.screen == ui::Screen::Home && !s.settings_open) {
        const auto copies = [](ui::CopyTarget target) {
            return [target](const Item& i) {
                const auto* b = as<ui::kit::Button>(i);
                const auto* m = b && b->on_press ? std::get_if<ui::msg::Copy>(&*b->on_press) : nullptr;
                return m && m->target == target;
            };
        };
        // The home's main action: what the person reads out and the button that copies it (in the
        // code's tab the main button copies the code, and has nothing to copy before one).
        if (s.password_kind == 0) {
            out.push_back({"copy ID and password", copies(ui::CopyTarget::IdAndPassword)});
            out.push_back({"the password's copy", copies(ui::CopyTarget::Password)});
        } else if (s.temp_code) {
            out.push_back({"the code's copy", copies(ui::CopyTarget::TempCode)});
        } else {
            out.push_back({"generate a session code", presses<ui::msg::RequestTempCode>});
        }
        if (std::holds_alternative<ui::update::Available>(s.update_state)) {
            out.push_back({"update", presses<ui::msg::InstallUpdate>});
            out.push_back({"later", presses<ui::msg::DismissUpdate>});
        }
    }
    return out;
}

bool docked(const UiState& s) {
    const ui::WindowLayout l = ui::window_layout(s);
    return l != ui::WindowLayout::Normal && l != ui::WindowLayout::Collapsed;
}

std::vector<std::string> faults_of(const UiState& s, const Drawn& d, ui::WindowSize window, ui::WindowSize free_area,
                                   const ui::kit::TextMeasurer& measurer) {
    std::vector<std::string> faults;
    const Rect whole_window{0, 0, window.width, window.height};
    // (a)
    for (const Decision& decision : decisions_of(s)) {
        const auto it = std::find_if(d.items.begin(), d.items.end(), [&](const Item& i) { return decision.is(i); });
        if (it == d.items.end()) faults.push_back("(a) '" + decision.what + "' is not in view");
        else if (!whole(*it)) faults.push_back("(a) '" + decision.what + "' is not whole " + describe(it->bounds));
    }
    // (b)
    const bool cards_scroll = std::any_of(d.areas.begin(), d.areas.end(), [](const Area& a) {
        return !a.scroll->anchored_bottom && a.content > a.viewport.height + 0.5f;
    });
    for (const Area& a : d.areas) {
        constexpr float three_lines = 3 * 14 * ui::kit::line_height_factor;
        if (a.scroll->anchored_bottom && a.viewport.height < three_lines)
            faults.push_back("(b) the chat history is " + std::to_string(a.viewport.height) + " px high");
    }
    if (docked(s) && cards_scroll && window.height < free_area.height - 0.5f)
        faults.push_back("(b) the dock's cards scroll in a dock " + std::to_string(window.height) + " px high on a free area " +
                         std::to_string(free_area.height) + " px high");
    // (c)
    for (const Item& i : d.items) {
        if (!i.in_scroll && !ui::kit::wholly_inside(i.bounds, whole_window))
            faults.push_back("(c) '" + first_text_of(*i.element) + "' lies beyond the window's edge " + describe(i.bounds));
        if (const auto* t = as<ui::kit::Text>(i)) {
            if (!empty(i.shown) && !whole_lines(i))
                faults.push_back("(c) '" + t->text + "' is cut through its letters " + describe(i.bounds));
            // A text given less height than its lines need loses the lines that do not fit.
            if (i.bounds.height < measurer.measure(*t, i.bounds.width + 0.5f).height - 0.5f)
                faults.push_back("(c) '" + t->text + "' is squeezed " + describe(i.bounds));
        }
        if ((as<ui::kit::Button>(i) || as<ui::kit::Input>(i)) && !empty(i.shown) && !whole(i))
            faults.push_back("(c) the control '" + first_text_of(*i.element) + "' is cut " + describe(i.bounds));
        const auto* box = as<ui::kit::Container>(i);
        if (box && box->style && !empty(i.shown) && holds_lines(*i.element) && !shows_a_whole_line(d, i))
            faults.push_back("(c) a box is drawn without a whole line " + describe(i.bounds) + ": '" + first_text_of(*i.element) +
                             "'");
    }
    // (d)
    if (s.screen == ui::Screen::Home && !s.settings_open) {
        const std::string title = ui::translate(s.language, "title");
        const auto it = std::find_if(d.items.begin(), d.items.end(), [&](const Item& i) {
            const auto* t = as<ui::kit::Text>(i);
            return t && t->text == title;
        });
        const bool designed_room = window.height >= ui::normal_window_size.height - 0.5f;
        if (it != d.items.end() && designed_room && as<ui::kit::Text>(*it)->size < 28)
            faults.push_back("(d) the home takes its compact form in the designed window");
    }
    return faults;
}

TEST(SmallScreenRules, EveryScreenKeepsTheRulesOnEverySetUpInEveryLanguage) {
    fs::create_directories(artefacts);
    const ui::qt::QtTextMeasurer measurer;
    std::size_t combinations = 0;
    for (const Monitor& monitor : monitors) {
        for (const Language& language : languages) {
            for (const State& state : states()) {
                UiState s = base(language, state.online);
                state.make(s);
                // In whole pixels, as the window takes its size.
                const ui::WindowSize exact = ui::window_size_in(s, monitor.free_area, measurer);
                const ui::WindowSize size{std::floor(exact.width), std::floor(exact.height)};
                const ui::kit::Size window{size.width, size.height};
                const Element root = ui::main_view(s);
                const Node layout = ui::kit::layout(root, window, measurer);
                const ui::kit::Pointer pointer;  // every scroll area where its screen opens it
                const Drawn drawn = read(root, layout, pointer.scrolls());
                const std::string name = std::string(state.name) + "-" + monitor.name + "-" + language.code;
                const std::vector<std::string> faults = faults_of(s, drawn, size, monitor.free_area, measurer);
                for (const std::string& fault : faults) ADD_FAILURE() << name << ": " << fault;
                // Drawing costs most of the sweep's time: a picture of the smallest set-up, and of
                // whatever breaks a rule.
                if (monitor.smallest || !faults.empty())
                    ui::qt::render_image(root, window, pointer, monitor.scale)
                        .save(QString::fromStdString((artefacts / (name + ".png")).string()));
                ++combinations;
            }
        }
    }
    EXPECT_EQ(combinations, std::size(monitors) * std::size(languages) * states().size());
}

}  // namespace
}  // namespace zanur::test
