#include <optional>
#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/options.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;

constexpr std::array<access::Permission, 4> session_candidates{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai,
                                                       access::Permission::Exec};

// "Session in progress, controlled by" the technician in control; without one, the session is
// only said to be in progress (the control line below says the local user has it).
std::string banner_text(const ActiveSession& s, const InControl& control, const Palette& p) {
    if (s.paused) return tr(p, "paused");
    if (control.kind != InControl::Kind::Technician) return tr(p, "sessionActive");
    return tr_with(p, "sessionControlledBy", "name", isolated(control.technician));
}

// The session's state: paused, in progress, or controlled by a technician, and for how long. The
// compact form takes less room where the screen holds it above what asks: on one line, in smaller
// letters where that keeps it to one.
Element status_banner(const ActiveSession& s, const InControl& control, const UiState& state, const Palette& p, bool compact) {
    const kit::Colour ink = s.paused ? p.text : p.on_primary;
    const auto banner = [&](float size) {
        std::vector<Element> row;
        row.push_back(s.paused ? kit::icon_canvas(kit::IconKind::Pause, 0, p.text, 18) : kit::dot(12, p.on_primary));
        row.push_back(kit::text(p, banner_text(s, control, p), size, ink, FontFace::Bold));
        row.push_back(plain_text(clock_text(whole_seconds(s.started_at, state.now)), size, ink, FontFace::Bold));
        const kit::Padding padding = compact ? kit::Padding{9, 14, 9, 14} : kit::Padding{14, 18, 14, 18};
        return boxed(reading_row(p, std::move(row), 10), kit::Length::fill(), kit::Length::content(), padding, kit::Align::Start,
                     kit::Align::Start, style::filled(s.paused ? p.surface_alt : p.primary, compact ? 12 : 16));
    };
    if (!compact) return banner(15);
    kit::FirstThatFits one_line;
    one_line.axis = kit::FirstThatFits::Axis::Width;
    one_line.alternatives.push_back(banner(15));
    one_line.alternatives.push_back(banner(13));
    one_line.alternatives.push_back(banner(15));  // on two lines where neither holds it on one
    return {std::move(one_line)};
}

std::optional<Element> fingerprint_card(const ActiveSession& s, const Palette& p) {
    if (s.fingerprints.empty()) return std::nullopt;
    std::vector<Element> parts;
    parts.push_back(kit::text(p, tr(p, "sas.title"), 17, p.text, FontFace::Bold));
    for (const auto& f : s.fingerprints) {
        if (s.fingerprints.size() > 1) {
            parts.push_back(kit::text(p, tr_with(p, "sas.with", "name", isolated(f.name)), 13, p.text_muted, FontFace::Bold));
        }
        std::string words;
        for (const auto& w : f.words) {
            if (!words.empty()) words += "  ";
            words += w;
        }
        parts.push_back(kit::text(p, std::move(words), 16, p.text, FontFace::Bold));
        parts.push_back(kit::text(p, f.code, 18, p.text, FontFace::Bold));
    }
    parts.push_back(kit::text(p, tr(p, "sas.body"), 13, p.text_muted, FontFace::Regular));
    return kit::card(p, 14, column_of(std::move(parts), 8));
}

// Compact, the rows are lower, for the short forms.
Element permission_switches(const UiState& state, const Palette& p, bool compact) {
    std::vector<Element> rows;
    for (Choice& c : session_permission_toggles(visible_permissions(session_candidates, state.allow_exec), state)) {
        rows.push_back(kit::toggle_row(p, c.on, std::move(c.label), std::move(c.message)));
        if (compact) std::get<kit::Button>(rows.back().node).padding = kit::Padding::sides(2, 12);
    }
    return kit::card(p, compact ? 4 : 8, column_of(std::move(rows), 0));
}

// The secondary actions (pause, the chat, the dock, taking control back or handing it back) as
// icons named by their tooltips, in a row beside Stop, where the window is too short to hold them
// as buttons.
Element compact_actions(const ActiveSession& s, const InControl& control, const Palette& p) {
    const auto icon = [&](kit::IconKind kind, std::uint8_t variant, const char* name, UiMessage message) {
        return named(kit::icon_button(p, kind, variant, std::move(message)), tr(p, name));
    };
    std::vector<Element> row;
    row.push_back(icon(kit::IconKind::Pause, s.paused ? 1 : 0, s.paused ? "resume" : "pause", msg::TogglePause{}));
    row.push_back(icon(kit::IconKind::Chat, 0, s.chat_open ? "chat.close" : "chat.open", msg::ToggleChat{}));
    row.push_back(icon(kit::IconKind::Dock, 0, "dock", msg::ToggleDock{}));
    if (s.local_control) row.push_back(icon(kit::IconKind::Control, 1, "giveBack", msg::ToggleLocalControl{}));
    else if (reclaim_offered(s)) row.push_back(icon(kit::IconKind::Control, 0, "takeBack", msg::ReclaimControl{}));
    else if (control.kind == InControl::Kind::Technician)
        row.push_back(icon(kit::IconKind::Control, 0, "takeBack", msg::ToggleLocalControl{}));
    return reading_row(p, std::move(row), 8);
}

Element stop_button(const Palette& p) {
    return kit::primary_button(p, tr(p, "stop"), static_cast<std::uint8_t>(kit::IconKind::Stop), 0, true, msg::StopSession{});
}

// What the short forms are built from: the session's state held on top, the rest (who is in the
// session, what they may do, and what only tells) and of it who is in the session and what they
// may do alone (headed, or without the participants' heading where a line that named them brought
// them), the cards that ask (the first whole, or each as its line), the chat, and the footer.
struct ShortParts {
    std::vector<Element> top, rest, who_and_what, who_and_what_brought, asking, asking_with_back_line, asking_as_lines;
    Element footer;
};

// The line that brings back the rest names the participants and the permissions.
Element back_line(const ActiveSession& s, const Palette& p, bool cards_ask) {
    std::string names = tr(p, "permissions");
    if (s.participants.size() >= 2) names = tr(p, "participants.title") + " · " + names;
    return bringing_back_line(p, std::move(names), cards_ask);
}

// A short form: its rest within reach, or none and the line that brings it back where
// `with_back_line`; the cards that ask, whole first or as lines (`cards_as_lines`, where the person
// brought who is in the session and what they may do first); the chat.
struct ShortForm {
    ShortRest rest = ShortRest::All;
    ShortChat chat = ShortChat::None;
    bool with_back_line = true;
    bool cards_as_lines = false;
};

Element short_form(const ShortParts& parts, const ActiveSession& s, const Palette& p, ShortForm form) {
    const bool cards_ask = !parts.asking.empty();
    // Who is in the session and what they may do, brought first, take all the room the lines of
    // the cards leave: their spacing is closer.
    const float spacing = form.cards_as_lines ? 6 : 10;
    std::vector<Element> body = parts.top;
    const std::vector<Element>* rest = form.rest == ShortRest::All ? &parts.rest
                                       : form.rest == ShortRest::None ? nullptr
                                       : form.cards_as_lines        ? &parts.who_and_what_brought
                                                                    : &parts.who_and_what;
    if (rest && !rest->empty()) body.push_back(reach_area(p, *rest, spacing, "session", true));
    const bool back = form.rest == ShortRest::None && form.with_back_line;
    // The line that brings the rest back shares a line with those of the cards folded.
    const std::vector<Element>& cards = form.cards_as_lines ? parts.asking_as_lines
                                        : back && cards_ask  ? parts.asking_with_back_line
                                                             : parts.asking;
    for (const Element& card : cards) body.push_back(card);
    if (back && !cards_ask && s.chat_open) body.push_back(back_line(s, p, false));
    if (auto shown = short_chat(s, p, form.chat)) body.push_back(std::move(*shown));
    std::vector<Element> frame;
    frame.push_back(boxed(column_of(std::move(body), spacing), kit::Length::fill(), kit::Length::fill(), {10, 32, 0, 32},
                          kit::Align::Start, kit::Align::Start));
    frame.push_back(boxed(parts.footer, kit::Length::fill(), kit::Length::content(), kit::Padding::sides(12, 32),
                          kit::Align::Start, kit::Align::Start, style::filled(p.background, 0)));
    return column_of(std::move(frame), 0);
}

}  // namespace

Element session_view(const UiState& state, const Palette& p) {
    if (!state.session) return column_of({}, 0);
    const ActiveSession& s = *state.session;
    const InControl control = in_control(s);

    // As designed, where the window holds all of it.
    std::vector<Element> designed;
    designed.push_back(status_banner(s, control, state, p, false));
    if (state.screen_share_consent != 0) designed.push_back(consent_card(state.screen_share_consent, p, false));
    if (auto banner = resume_banner(state, p)) designed.push_back(std::move(*banner));
    std::vector<Element> cards;
    // A card with nothing to say takes no room (not even the column's spacing).
    const auto add = [](std::vector<Element>& to, std::optional<Element> card) {
        if (card) to.push_back(std::move(*card));
    };
    add(cards, join_card(state, p, false));
    add(cards, control_request_card(s, p, false));
    add(cards, participants_card(s, p, false, false));
    add(cards, fingerprint_card(s, p));
    add(cards, recording_request_card(s, p, false));
    add(cards, recording_card(s, p, false));
    add(cards, privacy_card(s.privacy, p, false));
    cards.push_back(vertical_gap(6));
    cards.push_back(kit::text(p, isolated(control.technician), 24, p.text, FontFace::Bold));
    cards.push_back(kit::text(p, tr(p, control_line_key(control)), 15, p.text_muted, FontFace::Regular));
    cards.push_back(vertical_gap(2));
    cards.push_back(permission_switches(state, p, false));
    designed.push_back(column_of(std::move(cards), 10));
    if (s.chat_open) designed.push_back(chat_panel(s, p, false));
    designed.push_back(kit::secondary_button(p, tr(p, s.chat_open ? "chat.close" : "chat.open"), msg::ToggleChat{}));
    std::vector<Element> pair;
    pair.push_back(kit::secondary_button(p, tr(p, s.paused ? "resume" : "pause"), msg::TogglePause{}));
    // Control is taken back only from a technician who has it, and offered once: by the
    // participants card where it is shown with its own button.
    if (s.local_control) {
        pair.push_back(kit::secondary_button(p, tr(p, "giveBack"), msg::ToggleLocalControl{}));
    } else if (control.kind == InControl::Kind::Technician && !reclaim_offered(s)) {
        pair.push_back(kit::secondary_button(p, tr(p, "takeBack"), msg::ToggleLocalControl{}));
    }
    designed.push_back(reading_row(p, std::move(pair), 10));
    designed.push_back(kit::secondary_button(p, tr(p, "dock"), msg::ToggleDock{}));

    // Where the window is short: the session's state and a recording under way held on top, Stop
    // and the secondary actions as icons at the bottom; between them the rest scrolls within two
    // wheel steps above the cards that ask (the first whole, the others as lines) and the chat.
    // Where that does not fit, the rest keeps only who is in the session and what they may do, then
    // gives way to what asks and to the chat (a line names the participants and permissions and
    // brings them back), then the chat's history and the chat entry's frame; last, where cards ask
    // beside the chat, that line. Once the person brought the participants and permissions first,
    // the cards wait as lines below them.
    ShortParts parts;
    parts.top.push_back(status_banner(s, control, state, p, true));
    add(parts.top, recording_line(s, p));
    if (state.screen_share_consent != 0) parts.rest.push_back(consent_card(state.screen_share_consent, p, false));
    if (auto banner = resume_banner(state, p)) parts.rest.push_back(std::move(*banner));
    // Taking control back is among the icons.
    add(parts.rest, participants_card(s, p, true, false, false));
    add(parts.who_and_what, participants_card(s, p, true, false, false));
    add(parts.who_and_what_brought, participants_card(s, p, true, false, false, false));
    add(parts.rest, fingerprint_card(s, p));
    add(parts.rest, privacy_card(s.privacy, p, false));
    // The technician's name and who has control, unless the banner above says it.
    if (s.paused || control.kind != InControl::Kind::Technician) {
        std::vector<Element> who;
        who.push_back(kit::text(p, isolated(control.technician), 17, p.text, FontFace::Bold));
        who.push_back(kit::text(p, tr(p, control_line_key(control)), 14, p.text_muted, FontFace::Regular));
        for (auto* to : {&parts.rest, &parts.who_and_what, &parts.who_and_what_brought}) to->push_back(column_of(who, 2));
    }
    for (auto* to : {&parts.rest, &parts.who_and_what, &parts.who_and_what_brought})
        to->push_back(permission_switches(state, p, true));
    parts.asking = cards_that_ask(state, p, true, CardsShown::FirstWhole);
    parts.asking_with_back_line = cards_that_ask(state, p, true, CardsShown::FirstWhole, {back_line(s, p, true)});
    parts.asking_as_lines = cards_that_ask(state, p, true, CardsShown::AsLines);
    std::vector<Element> footer;
    footer.push_back(compact_actions(s, control, p));
    footer.push_back(stop_button(p));
    parts.footer = reading_row(p, std::move(footer), 8);

    const bool asks = !parts.asking.empty();
    const ShortChat chat = s.chat_open ? ShortChat::WithHistory : ShortChat::None;
    kit::FirstThatFits forms;
    forms.alternatives.push_back(
        from_top(kit::screen_frame(p, column_of(std::move(designed), 10), stop_button(p)), "session"));
    constexpr ShortRest who_and_what = ShortRest::WhoAndWhat, none = ShortRest::None;
    if (asks && s.participants_first) {
        forms.alternatives.push_back(short_form(parts, s, p, {.rest = who_and_what, .chat = chat, .cards_as_lines = true}));
        if (s.chat_open) {
            for (const ShortChat entry : {ShortChat::EntryOnly, ShortChat::EntryBare})
                forms.alternatives.push_back(short_form(parts, s, p, {.rest = who_and_what, .chat = entry, .cards_as_lines = true}));
        }
    }
    forms.alternatives.push_back(short_form(parts, s, p, {.chat = chat}));
    if (asks || s.chat_open) {
        forms.alternatives.push_back(short_form(parts, s, p, {.rest = who_and_what, .chat = chat}));
        forms.alternatives.push_back(short_form(parts, s, p, {.rest = none, .chat = chat}));
    }
    if (s.chat_open) forms.alternatives.push_back(short_form(parts, s, p, {.rest = none, .chat = ShortChat::EntryOnly}));
    if (s.chat_open && asks) {
        forms.alternatives.push_back(short_form(parts, s, p, {.rest = none, .chat = ShortChat::EntryBare}));
        forms.alternatives.push_back(
            short_form(parts, s, p, {.rest = none, .chat = ShortChat::EntryOnly, .with_back_line = false}));
        forms.alternatives.push_back(
            short_form(parts, s, p, {.rest = none, .chat = ShortChat::EntryBare, .with_back_line = false}));
    }
    return {std::move(forms)};
}

}  // namespace zanur::ui
