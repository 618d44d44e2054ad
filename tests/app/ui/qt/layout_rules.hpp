// The rules every screen keeps wherever the window opens, read off a laid-out screen as drawn,
// scroll areas where the screen opens them:
// (a) a screen's decisions are in view and whole without scrolling (of the cards that ask at
//     once, the first one's answers, unless the person brought the participants first);
// (b) the chat history keeps three lines, and the dock has grown to the free area's height before
//     any of its cards scroll;
// (c) nothing lies beyond the window's edge, no text is cut through its letters, no control is
//     cut, no box (a card, a badge, a bubble, a pill) and no icon is drawn cut, no card is taller
//     than the area it scrolls in, and a control in the dock's header keeps its label on one line;
// (d) the home takes its compact form only where the designed window does not fit;
// (f) Stop, the chat's button, its input and send, and a recording under way are in view on the
//     session screen and the dock, whatever else asks;
// (g) every action is in view or within two wheel steps (but where beyond_by_design says why not),
//     and a scroll area shows a whole item as it opens;
// (h) what tells the person how to decide safely is in view with the decision: the request's
//     warning and its check (the address or the six words, with what to do when they differ);
//     the home's warning not to share the code, the password's renewal, and, offline, the line
//     that says the service is out of reach with its Retry; where the request's permission boxes
//     are not in view, a line that says what is off; where the session screen has let its
//     permission switches (and participants) give way to the chat, a line that brings them back;
// (i) a card that asks is shown with its answers, or as one line that names the request and brings
//     the card forward: never its question without its answers, never nothing while it waits;
// (j) while the person is in a session, who is in it (each participant's removal, or the one
//     technician's name) and, on the session screen, each permission switch are in view or within
//     two wheel steps, or a line in view names them and, pressed, brings them within two wheel
//     steps: a card that asks never keeps them out of reach ("Run commands" among the switches);
//     and a line that names them is shown only where it brings something to act on (a removal, a
//     hand-over or a switch);
// (k) a heading (a caption in bold and the muted colour that opens a column, or any text opening a
//     column set closer than the lines around it) is in view with the whole of what follows it
//     there, where that holds a text of its own, or with one of the controls it heads, or not at
//     all;
// (l) where a press changes the layout, the next press at the same point, at rest, reaches the
//     same control or nothing (second_press_rule.hpp).
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/kit/drawn.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"
#include "app/ui/options.hpp"
#include "app/ui/qt/layout_reading.hpp"
#include "app/ui/reducer.hpp"
#include "app/ui/state.hpp"
#include "app/ui/translations.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"

namespace zanur::test::rules {

using ui::kit::Element;
using ui::kit::Node;
using ui::kit::Rect;
using ui::UiState;

// ---- the screen as drawn ----

struct Item {
    const Element* element;
    const Node* node;
    ui::kit::ElementPath path;
    Rect bounds;
    Rect clip;       // what the window and the scroll areas around leave in view
    Rect shown;      // what of it is drawn
    bool in_scroll;  // inside a scroll area
};

struct Area {
    const ui::kit::Scroll* scroll;
    const Element* content;
    Rect viewport;
    Rect content_bounds;  // in window coordinates, as the area opens
};

struct Drawn {
    std::vector<Item> items;
    std::vector<Area> areas;
};

inline Drawn read(const Element& root, const Node& layout, const ui::kit::ScrollPositions& positions) {
    struct Walk final : ui::kit::DrawnVisitor {
        const ui::kit::ScrollPositions& positions;
        Drawn out;
        int depth = 0;
        explicit Walk(const ui::kit::ScrollPositions& p) : positions(p) {}
        bool enter(const ui::kit::Drawn& d) override {
            const Rect& clip = d.visible;
            const auto* text = std::get_if<ui::kit::Text>(&d.element.node);
            const Rect shown = text ? ui::kit::whole_lines(*text, d.bounds, clip) : ui::kit::intersection(d.bounds, clip);
            out.items.push_back({&d.element, &d.node, d.path, d.bounds, clip, shown, depth > 0});
            if (const auto* s = std::get_if<ui::kit::Scroll>(&d.element.node); s && !d.node.children.empty()) {
                const Node& content = d.node.children.front();
                const float offset = positions.offset(d.path, *s, content.bounds.height, d.bounds.height);
                out.areas.push_back({s, &s->content.front(), ui::kit::intersection(d.bounds, clip),
                                     {d.bounds.x + content.bounds.x, d.bounds.y + content.bounds.y - offset,
                                      content.bounds.width, content.bounds.height}});
                ++depth;
            }
            return true;
        }
        void leave(const ui::kit::Drawn& d) override {
            if (std::holds_alternative<ui::kit::Scroll>(d.element.node) && !d.node.children.empty()) --depth;
        }
    } walk(positions);
    ui::kit::walk_drawn(root, layout, positions, walk);
    return std::move(walk.out);
}

inline bool whole(const Item& i) { return ui::kit::wholly_inside(i.bounds, i.clip); }
inline bool empty(const Rect& r) { return r.width <= 0.5f || r.height <= 0.5f; }
template <class T>
const T* as(const Item& i) {
    return std::get_if<T>(&i.element->node);
}
template <class M>
bool presses(const Element& e) {
    const auto* b = std::get_if<ui::kit::Button>(&e.node);
    return b && b->on_press && std::holds_alternative<M>(*b->on_press);
}
template <class M>
bool presses_item(const Item& i) {
    return presses<M>(*i.element);
}
// A button that sends M, or counts down to sending it (the request's answers during the safety delay).
template <class M>
bool presses_or_counts_down_to(const Item& i) {
    const auto* b = std::get_if<ui::kit::Button>(&i.element->node);
    const auto& sends = b && b->on_press ? b->on_press : b ? b->opens_to : std::nullopt;
    return sends && std::holds_alternative<M>(*sends);
}
inline bool is_prefix(const ui::kit::ElementPath& a, const ui::kit::ElementPath& b) {
    return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin());
}

// Whether the drawn part of a text is made of whole lines.
inline bool whole_lines(const Item& i) {
    const auto* t = as<ui::kit::Text>(i);
    const float line = t->size * ui::kit::line_height_factor;
    const auto on_a_line_edge = [&](float y) {
        const float lines = (y - i.bounds.y) / line;
        return std::abs(lines - std::round(lines)) * line < 0.75f;
    };
    return on_a_line_edge(i.shown.y) && on_a_line_edge(i.shown.y + i.shown.height);
}

inline bool holds_lines(const Element& e) {
    if (std::holds_alternative<ui::kit::Text>(e.node) || std::holds_alternative<ui::kit::Button>(e.node) ||
        std::holds_alternative<ui::kit::Input>(e.node))
        return true;
    const auto children = ui::kit::children_of(e);
    return std::any_of(children.begin(), children.end(), holds_lines);
}

// ---- the actions and the wheel steps to each ----

// How far a person scrolls to each action from the opened screen, in wheel steps: the steps each
// scroll area around it needs to show it whole. An action no wheel brings whole into view (taller
// than its area, or beyond the window's edge outside any area) takes `unreachable` steps.
inline constexpr int unreachable = 99;

struct Action {
    std::string name;
    const Element* element;
    int steps = 0;
    ui::kit::Point wheel_at;  // where a wheel scrolls the area around it: the middle of what shows of it
};

// What a screen holds that no wheel brings whole into view, and its actions.
struct Reach {
    std::vector<Action> actions;
    std::vector<std::string> boxes_taller_than_their_area;
};

// A control's name: its label, else the name its tooltip shows.
inline std::string action_name(const Element& e) {
    std::string label = first_text_of(e);
    if (!label.empty()) return label;
    if (const auto* input = std::get_if<ui::kit::Input>(&e.node)) return input->placeholder;
    if (const auto* b = std::get_if<ui::kit::Button>(&e.node); b && !b->name.empty()) return b->name;
    if (const auto* b = std::get_if<ui::kit::Button>(&e.node); b && b->on_press)
        return "an unnamed control (message " + std::to_string(b->on_press->index()) + ")";
    return "an unnamed control";
}

inline Reach reach_of(const Element& root, const Node& layout, Rect window) {
    struct Viewport {
        Rect rect;
    };
    Reach out;
    std::vector<Viewport> chain;
    // A control inside a container kept whole shows once the whole container does.
    std::optional<Rect> kept;
    const auto visit = [&](const auto& self, const Element& e, const Node& n, ui::kit::Point origin) -> void {
        const Rect bounds{origin.x + n.bounds.x, origin.y + n.bounds.y, n.bounds.width, n.bounds.height};
        if (bounds.width <= 0 || bounds.height <= 0) return;  // an alternative not chosen
        const auto* button = std::get_if<ui::kit::Button>(&e.node);
        if ((button && button->on_press) || std::holds_alternative<ui::kit::Input>(e.node)) {
            const Rect shown = kept.value_or(bounds);
            int steps = 0;
            if (chain.empty() && !ui::kit::wholly_inside(shown, window)) steps = unreachable;
            for (const Viewport& v : chain) {
                if (shown.height > v.rect.height + 0.5f) {
                    steps = unreachable;
                    break;
                }
                const float below = shown.y + shown.height - (v.rect.y + v.rect.height);
                const float above = v.rect.y - shown.y;
                const float distance = std::max({below, above, 0.0f});
                steps += static_cast<int>(std::ceil((distance - 0.5f) / ui::kit::wheel_step));
            }
            ui::kit::Point wheel_at{};
            if (!chain.empty()) {
                const Rect& v = chain.back().rect;
                wheel_at = {v.x + v.width / 2, v.y + v.height / 2};
            }
            out.actions.push_back({action_name(e), &e, std::min(steps, unreachable), wheel_at});
            return;
        }
        const auto* box = std::get_if<ui::kit::Container>(&e.node);
        if (box && box->style && !chain.empty() && bounds.height > chain.back().rect.height + 0.5f && holds_lines(e))
            out.boxes_taller_than_their_area.push_back(describe(bounds) + ": '" + first_text_of(e) + "'");
        const bool keeps_whole = box && box->keep_whole && !kept;
        if (keeps_whole) kept = bounds;
        ui::kit::Point inner{bounds.x, bounds.y};
        const auto* scroll = std::get_if<ui::kit::Scroll>(&e.node);
        if (scroll && !n.children.empty()) {
            const float content = n.children.front().bounds.height;
            const float most = std::max(content - bounds.height, 0.0f);
            inner.y -= scroll->anchored_bottom ? most : 0;
            const Rect outer = chain.empty() ? window : chain.back().rect;
            chain.push_back({ui::kit::intersection(bounds, outer)});
        }
        const auto children = ui::kit::children_of(e);
        for (std::size_t i = 0; i < children.size() && i < n.children.size(); ++i) self(self, children[i], n.children[i], inner);
        if (scroll && !n.children.empty()) chain.pop_back();
        if (keeps_whole) kept.reset();
    };
    visit(visit, root, layout, {0, 0});
    return out;
}

// ---- the decisions of a state ----

// The decisions a state asks of the person, each found by a test on a drawn element.
struct Decision {
    std::string what;
    std::function<bool(const Item&)> is;
};

inline std::vector<Decision> decisions_of(const UiState& s) {
    std::vector<Decision> out;
    if (s.screen == ui::Screen::IncomingRequest) {
        out.push_back({"accept", presses_or_counts_down_to<ui::msg::AcceptRequest>});
        out.push_back({"view only", presses_or_counts_down_to<ui::msg::AcceptViewOnly>});
        out.push_back({"decline", presses_item<ui::msg::RejectRequest>});
    }
    if (s.screen == ui::Screen::Session && s.session) {
        out.push_back({"stop", presses_item<ui::msg::StopSession>});
        // The first card that asks holds its answers in view, the others wait as lines (rule i);
        // all of them do where the person brought the participants and permissions first.
        const bool first_whole = !s.session->participants_first;
        if (first_whole && s.join_request) {
            const auto join = [](bool control) {
                return [control](const Item& i) {
                    const auto* b = as<ui::kit::Button>(i);
                    const auto* m = b && b->on_press ? std::get_if<ui::msg::AnswerJoin>(&*b->on_press) : nullptr;
                    return m && m->control == control;
                };
            };
            out.push_back({"join: view and control", join(true)});
            out.push_back({"join: view only", join(false)});
            out.push_back({"join: decline", presses_item<ui::msg::RefuseJoin>});
        } else if (first_whole && s.session->control_request) {
            out.push_back({"control: grant", presses_item<ui::msg::GrantControl>});
            out.push_back({"control: refuse", presses_item<ui::msg::DenyControlRequest>});
        } else if (first_whole && s.session->recording_request) {
            out.push_back({"recording: allow", presses_item<ui::msg::AllowRecording>});
            out.push_back({"recording: refuse", presses_item<ui::msg::DenyRecording>});
        }
        if (s.session->chat_open) {
            out.push_back({"chat input", [](const Item& i) {
                               const auto* in = as<ui::kit::Input>(i);
                               return in && in->on_submit && std::holds_alternative<ui::msg::SendChat>(*in->on_submit);
                           }});
            out.push_back({"chat send", presses_item<ui::msg::SendChat>});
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
        out.push_back({"done", presses_item<ui::msg::FinishRecap>});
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
            out.push_back({"generate a session code", presses_item<ui::msg::RequestTempCode>});
        }
        if (std::holds_alternative<ui::update::Available>(s.update_state)) {
            out.push_back({"update", presses_item<ui::msg::InstallUpdate>});
            out.push_back({"later", presses_item<ui::msg::DismissUpdate>});
        }
    }
    return out;
}

// What must stay in view on the session screen and the dock whatever asks (rule f).
inline std::vector<Decision> held_in_view(const UiState& s) {
    std::vector<Decision> out;
    if (s.screen != ui::Screen::Session || !s.session) return out;
    out.push_back({"stop", presses_item<ui::msg::StopSession>});
    out.push_back({"the chat's button", presses_item<ui::msg::ToggleChat>});
    if (s.session->recording) {
        const std::string said = ui::translate(s.language, "record.active");
        out.push_back({"the recording under way", [said](const Item& i) {
                           const auto* t = as<ui::kit::Text>(i);
                           return t && t->text == said;
                       }});
    }
    return out;
}

inline bool docked(const UiState& s) {
    const ui::WindowLayout l = ui::window_layout(s);
    return l != ui::WindowLayout::Normal && l != ui::WindowLayout::Collapsed;
}

// The first item an area holds: the first child with something to read of the column it holds
// (through the containers that pad it), else what it holds.
inline const Element* first_item(const Element& content) {
    const Element* e = &content;
    while (const auto* c = std::get_if<ui::kit::Container>(&e->node)) e = &c->content.front();
    if (const auto* column = std::get_if<ui::kit::Column>(&e->node)) {
        for (const Element& child : column->children)
            if (holds_lines(child)) return &child;
        return nullptr;
    }
    return holds_lines(*e) ? e : nullptr;
}

// ---- the rules ----

struct Faults {
    std::vector<std::string> lines;
    std::vector<Action> actions;
    // The actions beyond two wheel steps that the bound leaves to their form (below), each with
    // why, for the summary.
    std::vector<std::string> beyond_by_design;
    // The state a line that brings what is out of reach leads to (rule j), once pressed.
    std::optional<UiState> pressed;
    void add(std::string line) { lines.push_back(std::move(line)); }
};

// The answers of the cards that ask.
inline bool answers_a_card(const Element& e) {
    return presses<ui::msg::AnswerJoin>(e) || presses<ui::msg::RefuseJoin>(e) || presses<ui::msg::GrantControl>(e) ||
           presses<ui::msg::DenyControlRequest>(e) || presses<ui::msg::AllowRecording>(e) || presses<ui::msg::DenyRecording>(e);
}

// Why the two-step bound leaves an action out, if it does. One form is read from the top as a
// long list by design: the request's permission boxes below the identity they follow (a line in
// view says which are off, rule h).
inline std::optional<std::string> beyond_by_design(const UiState& s, const Element& action) {
    if (s.screen == ui::Screen::IncomingRequest && presses<ui::msg::TogglePermission>(action)) return "the request's permissions";
    return std::nullopt;
}

// ---- what a decision is made with (rule h) ----

inline bool is_text_containing(const Item& i, const std::string& part) {
    const auto* t = as<ui::kit::Text>(i);
    return t && t->text.find(part) != std::string::npos;
}

// Whether a text that contains each of `parts` is whole in view.
inline bool said_whole(const Drawn& d, const std::vector<std::string>& parts) {
    return std::any_of(d.items.begin(), d.items.end(), [&](const Item& i) {
        return whole(i) && !empty(i.shown) && std::all_of(parts.begin(), parts.end(), [&](const std::string& p) {
                   return is_text_containing(i, p);
               });
    });
}

// Whether any of the texts is whole in view.
inline bool one_said_whole(const Drawn& d, const std::vector<std::string>& texts) {
    return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return said_whole(d, {t}); });
}

inline bool inside_a_button(const Drawn& d, const Item& i) {
    return std::any_of(d.items.begin(), d.items.end(), [&](const Item& b) {
        return as<ui::kit::Button>(b) && b.path.size() < i.path.size() && is_prefix(b.path, i.path);
    });
}

// Whether an action that `is` is in view or within two wheel steps.
inline bool within_two_steps(const std::vector<Action>& actions, const std::function<bool(const Element&)>& is) {
    return std::any_of(actions.begin(), actions.end(), [&](const Action& a) { return is(*a.element) && a.steps <= 2; });
}

inline bool unreachable_status(const UiState& s) { return s.id_status == 2 || s.id_status >= 4; }

inline void check_what_decides(const UiState& s, const Drawn& d, const std::vector<Action>& actions, Faults& f) {
    const auto tr = [&](const char* key) { return ui::translate(s.language, key); };
    const auto need = [&](bool ok, const std::string& what) {
        if (!ok) f.add("(h) " + what + " is not whole in view");
    };
    const auto within_reach = [&](const std::function<bool(const Element&)>& is) { return within_two_steps(actions, is); };
    if (s.screen == ui::Screen::Home && !s.settings_open && !(s.permissions_open && s.screen_permission != 2)) {
        need(said_whole(d, {tr("scamWarning")}), "the warning not to share the code");
        if (s.password_kind == 0) {
            const std::string renewal = s.password_lifetime == settings::PasswordLifetime::PerLaunch
                                            ? tr("pwRenewalLaunch")
                                            : ui::translate_with(s.language, "pwRenewal", "t",
                                                                 s.password_lifetime == settings::PasswordLifetime::FiveMinutes ? "5" : "30");
            need(said_whole(d, {renewal}), "the password's renewal");
        }
        if (unreachable_status(s)) {
            need(one_said_whole(d, {tr("idUnreachable"), tr("presence.offline")}), "the service's being out of reach");
            const bool retry = std::any_of(d.items.begin(), d.items.end(),
                                           [](const Item& i) { return presses_item<ui::msg::RetryConnection>(i) && whole(i); });
            need(retry, "Retry");
        }
    }
    if (s.screen == ui::Screen::IncomingRequest && s.pending_request) {
        const auto& r = *s.pending_request;
        need(said_whole(d, {tr("incomingWarning")}), "the request's warning");
        if (r.address) {
            need(said_whole(d, {*r.address}), "the address the request comes from");
            need(one_said_whole(d, {tr("directIncomingBody"), tr("directCheck")}), "what to do when the address differs");
        } else {
            for (const std::string& word : r.verification_words) need(said_whole(d, {word}), "the word '" + word + "'");
            need(said_whole(d, {tr("incomingBody")}), "what to do when the words differ");
        }
        // The boxes not in view: a line (not a box's own label) names each permission left off.
        std::vector<std::string> off;
        bool all_boxes_in_view = true;
        for (const Action& a : actions) {
            const auto* b = std::get_if<ui::kit::Button>(&a.element->node);
            const auto* m = b && b->on_press ? std::get_if<ui::msg::TogglePermission>(&*b->on_press) : nullptr;
            if (!m) continue;
            all_boxes_in_view = all_boxes_in_view && a.steps == 0;
            if (!s.request_permissions.contains(m->permission))
                off.push_back(ui::translate(s.language, ui::permission_label_key(m->permission)));
        }
        if (!all_boxes_in_view) {
            const bool line = std::any_of(d.items.begin(), d.items.end(), [&](const Item& i) {
                return as<ui::kit::Text>(i) && whole(i) && !inside_a_button(d, i) &&
                       std::all_of(off.begin(), off.end(), [&](const std::string& p) { return is_text_containing(i, p); });
            });
            need(line, "a line saying which of the permissions below are off");
        }
    }
    const bool card_asks = s.join_request || (s.session && (s.session->control_request || s.session->recording_request));
    if (s.screen == ui::Screen::Session && s.session && s.session->chat_open && !card_asks && !docked(s)) {
        // Where the switches (and the participants card) have given way to the chat, a line
        // brings them back (where cards ask, they come first).
        const bool switches = within_reach([](const Element& e) { return presses<ui::msg::ToggleSessionPermission>(e); });
        const bool two = s.session->participants.size() >= 2;
        const bool participants = !two || within_reach([](const Element& e) { return presses<ui::msg::KickParticipant>(e); });
        if (!switches || !participants) {
            std::vector<std::string> named{tr("permissions")};
            if (two) named.push_back(tr("participants.title"));
            const bool line = std::any_of(d.items.begin(), d.items.end(), [&](const Item& i) {
                if (!presses_item<ui::msg::ToggleChat>(i) || !whole(i)) return false;
                const std::string label = first_text_of(*i.element);
                return std::all_of(named.begin(), named.end(), [&](const std::string& n) { return label.find(n) != std::string::npos; });
            });
            need(line, "a line that brings back the " + std::string(two ? "participants and the " : "") + "permissions");
        }
    }
}

// ---- the cards that ask (rule i) ----

// Whether an element or one it holds satisfies `is`.
inline bool holds(const Element& e, const std::function<bool(const Element&)>& is) {
    if (is(e)) return true;
    const auto children = ui::kit::children_of(e);
    return std::any_of(children.begin(), children.end(), [&](const Element& c) { return holds(c, is); });
}

// A drawn text is one a whole line of shows, a drawn control one shown whole (kit/drawn.hpp).
inline void check_cards_that_ask(const UiState& s, const Drawn& d, Faults& f) {
    if (s.screen != ui::Screen::Session || !s.session) return;
    using Press = std::function<bool(const Element&)>;
    struct Asking {
        ui::AskingCard card;
        std::string what;
        std::vector<Press> answers;  // the last one refuses
    };
    std::vector<Asking> waiting;
    const auto join = [](bool control) -> Press {
        return [control](const Element& e) {
            const auto* b = std::get_if<ui::kit::Button>(&e.node);
            const auto* m = b && b->on_press ? std::get_if<ui::msg::AnswerJoin>(&*b->on_press) : nullptr;
            return m && m->control == control;
        };
    };
    if (s.join_request)
        waiting.push_back({ui::AskingCard::Join, "the join request",
                           {join(true), join(false), presses<ui::msg::RefuseJoin>}});
    if (const auto& c = s.session->control_request) {
        const std::string id = c->id;
        const Press grant = [id](const Element& e) {
            const auto* b = std::get_if<ui::kit::Button>(&e.node);
            const auto* m = b && b->on_press ? std::get_if<ui::msg::GrantControl>(&*b->on_press) : nullptr;
            return m && m->id == id;
        };
        waiting.push_back({ui::AskingCard::Control, "the control request", {grant, presses<ui::msg::DenyControlRequest>}});
    }
    if (s.session->recording_request)
        waiting.push_back({ui::AskingCard::Recording, "the recording request",
                           {presses<ui::msg::AllowRecording>, presses<ui::msg::DenyRecording>}});
    for (const Asking& a : waiting) {
        // The card: the innermost card holding its refusal.
        const Item* card = nullptr;
        for (const Item& i : d.items) {
            const auto* box = as<ui::kit::Container>(i);
            if (box && box->frame_gives_way && (!card || i.path.size() > card->path.size()) && holds(*i.element, a.answers.back()))
                card = &i;
        }
        bool question_shown = false, title_whole = false, answer_shown = false, answers_whole = card != nullptr;
        if (card) {
            const auto in_card = [&](const Item& i) { return i.path.size() > card->path.size() && is_prefix(card->path, i.path); };
            bool first = true;
            for (const Item& i : d.items) {
                if (!in_card(i) || !as<ui::kit::Text>(i) || inside_a_button(d, i)) continue;
                question_shown = true;
                if (first) title_whole = whole(i);
                first = false;
            }
            for (const Press& answer : a.answers) {
                const bool drawn = std::any_of(d.items.begin(), d.items.end(), [&](const Item& i) { return in_card(i) && answer(*i.element); });
                answers_whole = answers_whole && drawn;
                answer_shown = answer_shown || drawn;
            }
        }
        if (title_whole && answers_whole) continue;
        if (question_shown || answer_shown) {
            f.add("(i) " + a.what + " shows " + (question_shown ? "its question without its answers" : "answers without its question"));
            continue;
        }
        // A line that says something: a text of it drawn whole.
        const bool line = std::any_of(d.items.begin(), d.items.end(), [&](const Item& i) {
            const auto* b = as<ui::kit::Button>(i);
            const auto* m = b && b->on_press ? std::get_if<ui::msg::ShowAsking>(&*b->on_press) : nullptr;
            return m && m->card == a.card && std::any_of(d.items.begin(), d.items.end(), [&](const Item& t) {
                       return as<ui::kit::Text>(t) && whole(t) && t.path.size() > i.path.size() && is_prefix(i.path, t.path);
                   });
        });
        if (!line) f.add("(i) " + a.what + " waits with nothing of it in view");
    }
}

// ---- who is in the session and what they may do (rule j) ----

// What rule (j) keeps within reach that is out of it: each participant's removal where two or more
// take part, else the technician's name said whole; on the session screen each permission switch
// the person may turn (the dock leaves them to the session screen it opens).
inline std::vector<std::string> who_and_switches_out_of_reach(const UiState& s, const Drawn& d, const std::vector<Action>& actions) {
    std::vector<std::string> out;
    if (s.screen != ui::Screen::Session || !s.session) return out;
    const auto within_reach = [&](const std::function<bool(const Element&)>& is) { return within_two_steps(actions, is); };
    const auto& roster = s.session->participants;
    if (roster.size() >= 2) {
        for (const auto& participant : roster) {
            const std::string id = participant.id;
            const bool removable = within_reach([&](const Element& e) {
                const auto* b = std::get_if<ui::kit::Button>(&e.node);
                const auto* m = b && b->on_press ? std::get_if<ui::msg::KickParticipant>(&*b->on_press) : nullptr;
                return m && m->id == id;
            });
            if (!removable) out.push_back("the removal of " + participant.name);
        }
    } else if (const std::string name = ui::in_control(*s.session).technician; !said_whole(d, {name})) {
        out.push_back("the technician's name");
    }
    if (docked(s)) return out;
    constexpr std::array candidates{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai,
                                    access::Permission::Exec};
    for (const access::Permission p : ui::visible_permissions(candidates, s.allow_exec)) {
        const bool switch_within_reach = within_reach([p](const Element& e) {
            const auto* b = std::get_if<ui::kit::Button>(&e.node);
            const auto* m = b && b->on_press ? std::get_if<ui::msg::ToggleSessionPermission>(&*b->on_press) : nullptr;
            return m && m->permission == p;
        });
        if (!switch_within_reach) out.push_back("the switch '" + ui::translate(s.language, ui::permission_label_key(p)) + "'");
    }
    return out;
}

inline std::string listed_faults(const std::vector<std::string>& items) {
    std::string joined;
    for (const std::string& item : items) joined += (joined.empty() ? "" : ", ") + item;
    return joined;
}

inline Faults faults_of(const UiState& s, const Element& root, const Node& layout, const Drawn& d, ui::WindowSize window,
                        ui::WindowSize free_area, const ui::kit::TextMeasurer& measurer, bool follow_lines = true);

// A line that brings who is in the session and what they may do: it names the participants, the
// permissions or the one technician, and brings them first or closes the chat for them.
inline bool brings_who_or_what(const UiState& s, const Item& i) {
    const auto* b = as<ui::kit::Button>(i);
    if (!b || !b->on_press || !whole(i)) return false;
    if (!std::holds_alternative<ui::msg::ShowParticipants>(*b->on_press) && !std::holds_alternative<ui::msg::ToggleChat>(*b->on_press))
        return false;
    const std::string label = first_text_of(*i.element);
    for (const std::string& name : {ui::translate(s.language, "participants.title"), ui::translate(s.language, "permissions"),
                                    ui::in_control(*s.session).technician})
        if (label.find(name) != std::string::npos) return true;
    return false;
}

// What a person acts on among who is in the session and what they may do.
inline bool acts_on_who_or_what(const Element& e) {
    return presses<ui::msg::KickParticipant>(e) || presses<ui::msg::GrantControl>(e) || presses<ui::msg::ToggleSessionPermission>(e);
}

// Where they are out of reach, a line in view names them (the participants where two or more take
// part, and on the session screen the permissions) and brings them: the screen laid out again once
// it is pressed holds them within reach, and keeps every rule. Every such line in view brings
// something to act on: a line that names them is shown only where pressing it does.
inline void check_who_and_switches(const UiState& s, const Drawn& d, const std::vector<Action>& actions, ui::WindowSize free_area,
                                   const ui::kit::TextMeasurer& measurer, bool follow_lines, Faults& f) {
    if (s.screen != ui::Screen::Session || !s.session) return;
    const std::vector<std::string> out_of_reach = who_and_switches_out_of_reach(s, d, actions);
    // The session screen's line names the permissions too; the dock's names the one technician
    // where no other takes part.
    const bool two = s.session->participants.size() >= 2;
    std::vector<std::string> named;
    if (!docked(s)) named.push_back(ui::translate(s.language, "permissions"));
    if (two) named.push_back(ui::translate(s.language, "participants.title"));
    else if (docked(s)) named.push_back(ui::in_control(*s.session).technician);
    const auto line = std::find_if(d.items.begin(), d.items.end(), [&](const Item& i) {
        const auto* b = as<ui::kit::Button>(i);
        if (!b || !b->on_press || !whole(i)) return false;
        const std::string label = first_text_of(*i.element);
        return std::all_of(named.begin(), named.end(), [&](const std::string& n) { return label.find(n) != std::string::npos; });
    });
    if (!out_of_reach.empty() && !follow_lines) {
        f.add("(j) still out of reach: " + listed_faults(out_of_reach));
        return;
    }
    if (!out_of_reach.empty() && line == d.items.end()) {
        f.add("(j) out of reach with no line in view that brings them: " + listed_faults(out_of_reach));
        return;
    }
    if (!follow_lines) return;
    for (auto i = d.items.begin(); i != d.items.end(); ++i) {
        if (!brings_who_or_what(s, *i)) continue;
        UiState pressed = s;
        ui::apply_event(pressed, *as<ui::kit::Button>(*i)->on_press);
        const ui::WindowSize exact = ui::window_size_in(pressed, free_area, measurer);
        const ui::WindowSize size{std::floor(exact.width), std::floor(exact.height)};
        const Element root = ui::main_view(pressed);
        const Node layout = ui::kit::layout(root, {size.width, size.height}, measurer);
        const Drawn after = read(root, layout, ui::kit::Pointer{}.scrolls());
        const std::string pressed_line = "once '" + first_text_of(*i->element) + "' is pressed: ";
        const Faults brought = faults_of(pressed, root, layout, after, size, free_area, measurer, false);
        if (!within_two_steps(brought.actions, acts_on_who_or_what))
            f.add("(j) '" + first_text_of(*i->element) + "' names who is in the session or what they may do and brings nothing to act on");
        if (i != line || out_of_reach.empty()) continue;
        f.pressed = pressed;
        for (const std::string& fault : brought.lines) f.add(fault.substr(0, 4) + pressed_line + fault.substr(4));
    }
}

// ---- headings (rule k) ----

// The texts a laid-out element holds outside buttons, with their paths: an alternative not chosen
// (no room) holds none.
inline void texts_of(const Element& e, const Node& n, ui::kit::ElementPath& path, std::vector<ui::kit::ElementPath>& out) {
    if (n.bounds.width <= 0 || n.bounds.height <= 0 || std::holds_alternative<ui::kit::Button>(e.node)) return;
    if (std::holds_alternative<ui::kit::Text>(e.node)) out.push_back(path);
    const auto children = ui::kit::children_of(e);
    for (std::size_t i = 0; i < children.size() && i < n.children.size(); ++i) {
        path.push_back(static_cast<std::uint16_t>(i));
        texts_of(children[i], n.children[i], path, out);
        path.pop_back();
    }
}

// The text an element is, through the boxes without a frame that place it.
inline const ui::kit::Text* only_text(const Element& e) {
    if (const auto* t = std::get_if<ui::kit::Text>(&e.node)) return t;
    if (const auto* c = std::get_if<ui::kit::Container>(&e.node); c && !c->style) return only_text(c->content.front());
    return nullptr;
}

inline void check_headings(const UiState& s, const Drawn& d, Faults& f) {
    const auto drawn_at = [&](const ui::kit::ElementPath& path) {
        return std::find_if(d.items.begin(), d.items.end(), [&](const Item& i) { return i.path == path; });
    };
    const ui::kit::Colour caption = ui::palette_of(s).text_muted;
    for (const Item& i : d.items) {
        const auto* column = as<ui::kit::Column>(i);
        if (!column || column->children.size() < 2) continue;
        const ui::kit::Text* first = only_text(column->children.front());
        const bool heading_like = first && (column->spacing <= 4 || (first->font == ui::kit::FontFace::Bold && first->colour == caption));
        if (!heading_like) continue;
        ui::kit::ElementPath path = i.path;
        path.push_back(0);
        const auto heading = std::find_if(d.items.begin(), d.items.end(), [&](const Item& t) {
            return as<ui::kit::Text>(t) && is_prefix(path, t.path);
        });
        if (heading == d.items.end()) continue;  // not drawn: no heading without its value
        // What it heads: the first thing after it that takes room.
        std::size_t next = 1;
        const auto no_room = [&](std::size_t c) { return i.node->children[c].bounds.height <= 0 || i.node->children[c].bounds.width <= 0; };
        while (next < column->children.size() && next < i.node->children.size() && no_room(next)) ++next;
        if (next >= column->children.size() || next >= i.node->children.size()) continue;
        std::vector<ui::kit::ElementPath> value;
        path.back() = static_cast<std::uint16_t>(next);
        texts_of(column->children[next], i.node->children[next], path, value);
        if (value.empty()) {
            // It heads controls, each drawn whole or not at all: the heading shows with one of them.
            const bool heads_controls =
                holds(column->children[next], [](const Element& e) { return std::holds_alternative<ui::kit::Button>(e.node); });
            const bool one_shows = std::any_of(d.items.begin(), d.items.end(), [&](const Item& c) {
                return as<ui::kit::Button>(c) && is_prefix(path, c.path) && whole(c) && !empty(c.shown);
            });
            if (whole(*heading) && !empty(heading->shown) && heads_controls && !one_shows)
                f.add("(k) the heading '" + as<ui::kit::Text>(*heading)->text + "' is in view without any of the controls it heads " +
                      describe(heading->bounds));
            continue;
        }
        const bool whole_value = std::all_of(value.begin(), value.end(), [&](const ui::kit::ElementPath& p) {
            const auto it = drawn_at(p);
            return it != d.items.end() && whole(*it);
        });
        if (!whole_value)
            f.add("(k) the heading '" + as<ui::kit::Text>(*heading)->text + "' is in view without the whole of its value '" +
                  first_text_of(column->children[next]) + "' " + describe(heading->bounds));
    }
}

// `follow_lines`: a line that brings what is out of reach (rule j) is pressed and the screen it
// brings checked as well.
inline Faults faults_of(const UiState& s, const Element& root, const Node& layout, const Drawn& d, ui::WindowSize window,
                        ui::WindowSize free_area, const ui::kit::TextMeasurer& measurer, bool follow_lines) {
    Faults f;
    const Rect whole_window{0, 0, window.width, window.height};
    const auto find = [&](const Decision& decision) {
        return std::find_if(d.items.begin(), d.items.end(), [&](const Item& i) { return decision.is(i); });
    };
    // (a)
    for (const Decision& decision : decisions_of(s)) {
        const auto it = find(decision);
        if (it == d.items.end()) f.add("(a) '" + decision.what + "' is not in view");
        else if (!whole(*it)) f.add("(a) '" + decision.what + "' is not whole " + describe(it->bounds));
    }
    // (b)
    const bool cards_scroll = std::any_of(d.areas.begin(), d.areas.end(), [](const Area& a) {
        return !a.scroll->anchored_bottom && a.content_bounds.height > a.viewport.height + 0.5f;
    });
    for (const Area& a : d.areas) {
        constexpr float three_lines = 3 * 14 * ui::kit::line_height_factor;
        if (a.scroll->anchored_bottom && a.viewport.height < three_lines)
            f.add("(b) the chat history is " + std::to_string(a.viewport.height) + " px high");
    }
    if (docked(s) && cards_scroll && window.height < free_area.height - 0.5f)
        f.add("(b) the dock's cards scroll in a dock " + std::to_string(window.height) + " px high on a free area " +
              std::to_string(free_area.height) + " px high");
    // (c)
    for (const Item& i : d.items) {
        if (!i.in_scroll && !ui::kit::wholly_inside(i.bounds, whole_window))
            f.add("(c) '" + first_text_of(*i.element) + "' lies beyond the window's edge " + describe(i.bounds));
        if (const auto* t = as<ui::kit::Text>(i)) {
            if (!empty(i.shown) && !whole_lines(i)) f.add("(c) '" + t->text + "' is cut through its letters " + describe(i.bounds));
            // A text given less height than its lines need loses the lines that do not fit.
            if (i.bounds.height < measurer.measure(*t, i.bounds.width + 0.5f).height - 0.5f)
                f.add("(c) '" + t->text + "' is squeezed " + describe(i.bounds));
        }
        if ((as<ui::kit::Button>(i) || as<ui::kit::Input>(i)) && !empty(i.shown) && !whole(i))
            f.add("(c) the control '" + first_text_of(*i.element) + "' is cut " + describe(i.bounds));
        if (const auto* in = as<ui::kit::Input>(i);
            in && i.bounds.height < in->size * ui::kit::line_height_factor + in->padding.top + in->padding.bottom - 0.5f)
            f.add("(c) the input '" + in->placeholder + "' is squeezed " + describe(i.bounds));
        if (as<ui::kit::Canvas>(i) && !empty(i.shown) && !whole(i)) f.add("(c) an icon is cut " + describe(i.bounds));
        const auto* box = as<ui::kit::Container>(i);
        if (box && box->style && !box->frame_gives_way && !empty(i.shown) && !whole(i)) {
            // A box larger than the part of the window it can be shown in is the one exception:
            // it shows its whole lines.
            const bool can_be_whole = i.bounds.height <= i.clip.height + 0.5f && i.bounds.width <= i.clip.width + 0.5f;
            if (can_be_whole) f.add("(c) a box is drawn cut " + describe(i.bounds) + ": '" + first_text_of(*i.element) + "'");
        }
    }
    const Reach reach = reach_of(root, layout, whole_window);
    for (const std::string& box : reach.boxes_taller_than_their_area) f.add("(c) a box is taller than the area it scrolls in " + box);
    for (const Item& header : d.items) {
        const auto* area = as<ui::kit::MouseArea>(header);
        if (!area || !area->on_press || !std::holds_alternative<ui::msg::DragWindow>(*area->on_press) || !docked(s)) continue;
        for (const Item& i : d.items) {
            const auto* t = as<ui::kit::Text>(i);
            if (t && is_prefix(header.path, i.path) && inside_a_button(d, i) && i.bounds.height > t->size * ui::kit::line_height_factor * 1.5f)
                f.add("(c) '" + t->text + "' in the dock's header takes more than one line " + describe(i.bounds));
        }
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
            f.add("(d) the home takes its compact form in the designed window");
    }
    // (f)
    for (const Decision& kept : held_in_view(s)) {
        const auto it = find(kept);
        if (it == d.items.end() || empty(it->shown)) f.add("(f) " + kept.what + " is not in view");
        else if (!as<ui::kit::Text>(*it) && !whole(*it)) f.add("(f) " + kept.what + " is not whole " + describe(it->bounds));
    }
    // (g)
    f.actions = reach.actions;
    for (const Action& a : f.actions) {
        if (a.steps <= 2) continue;
        const std::string away = a.steps >= unreachable ? std::string("out of reach") : std::to_string(a.steps) + " wheel steps away";
        if (const auto why = a.steps < unreachable ? beyond_by_design(s, *a.element) : std::nullopt)
            f.beyond_by_design.push_back(*why + ": '" + a.name + "' " + away);
        else f.add("(g) '" + a.name + "' is " + away);
    }
    for (const Area& a : d.areas) {
        if (a.scroll->anchored_bottom) continue;
        const Element* first = first_item(*a.content);
        if (!first) continue;
        const auto it = std::find_if(d.items.begin(), d.items.end(), [&](const Item& i) { return i.element == first; });
        if (it == d.items.end() || !ui::kit::wholly_inside(it->bounds, a.viewport))
            f.add("(g) a scroll area " + describe(a.viewport) + " opens without a whole item: '" + first_text_of(*first) + "'");
    }
    // (h)
    check_what_decides(s, d, f.actions, f);
    // (i)
    check_cards_that_ask(s, d, f);
    // (j)
    check_who_and_switches(s, d, f.actions, free_area, measurer, follow_lines, f);
    // (k)
    check_headings(s, d, f);
    return f;
}

}  // namespace zanur::test::rules
