#include <cmath>
#include <iterator>
#include <limits>
#include <utility>

#include "app/ui/kit/widgets.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;
using kit::IconKind;
using kit::Length;

// The folded tab: the chevron that opens the panel again and, while a recording is under way, a
// red dot and the word for it, within a padding on each side.
constexpr float tab_chevron = 16, tab_dot = 10, tab_spacing = 6, tab_padding = 10;

std::optional<kit::Text> tab_recording(const UiState& state, const Palette& p) {
    if (!state.session || !state.session->recording) return std::nullopt;
    return kit::Text{tr(p, "record.tab"), 12, p.on_primary, FontFace::Bold, kit::LineAlign::Natural};
}

// The header's first row: the indicator, the product (or `in_its_place`), the duration and the
// panel's own buttons.
Element header_row(const ActiveSession& s, const UiState& state, const Palette& p, std::optional<Element> in_its_place = {}) {
    std::vector<Element> row;
    row.push_back(s.paused ? kit::icon_canvas(IconKind::Pause, 0, p.text_muted, 12) : kit::dot(10, p.primary));
    if (in_its_place) {
        row.push_back(std::move(*in_its_place));
    } else {
        row.push_back(plain_text("Zanur Support", 12, p.text_muted, FontFace::Bold));
        row.push_back(fill_width());
    }
    row.push_back(plain_text(clock_text(whole_seconds(s.started_at, state.now)), 13, p.text, FontFace::Bold));
    row.push_back(named(small_icon_button(p, IconKind::Chevron, msg::ToggleDockCollapsed{}), tr(p, "dock.collapse")));
    row.push_back(named(small_icon_button(p, IconKind::Screen, msg::ToggleDock{}), tr(p, "undock")));
    return reading_row(p, std::move(row), 8);
}

// The technician's name and the status line under the header's row.
std::vector<Element> header_lines(const ActiveSession& s, const Palette& p) {
    const InControl control = in_control(s);
    std::vector<Element> lines;
    lines.push_back(kit::text(p, isolated(control.technician), 17, p.text, FontFace::Bold));
    lines.push_back(kit::text(p, s.paused ? tr(p, "paused") : tr(p, control_line_key(control)), 13, p.text_muted,
                              FontFace::Regular));
    return lines;
}

// The line in the header that brings the participants back keeps its label on one line: in
// smaller letters where the header is too narrow for it in this language.
Element header_pill(const Palette& p, const std::string& label, bool cards_ask) {
    kit::FirstThatFits one_line;
    one_line.axis = kit::FirstThatFits::Axis::Width;
    for (const float size : {13.0f, 12.0f, 11.0f}) one_line.alternatives.push_back(bringing_back_line(p, label, cards_ask, size));
    return {std::move(one_line)};
}

Element draggable(Element content) {
    kit::MouseArea area;
    area.content.push_back(std::move(content));
    area.on_press = msg::DragWindow{};
    return {std::move(area)};
}

Element wide_button(Element content, style::ButtonStyle look, UiMessage message) {
    kit::Button b;
    b.content.push_back(boxed(std::move(content), Length::fill(), Length::content(), {}, kit::Align::Centre,
                              kit::Align::Start));
    b.width = Length::fill();
    b.padding = {9, 10, 9, 10};
    b.style = std::move(look);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element dock_buttons(const ActiveSession& s, const Palette& p) {
    const bool open = s.chat_open;
    Element chat = wide_button(plain_text(tr(p, "chat.title"), 13, open ? p.on_primary : p.text, FontFace::Bold),
                               style::filled_button(p.neutral, p.text_muted, open ? p.primary : p.neutral,
                                                    open ? p.on_primary : p.text, 10),
                               msg::ToggleChat{});
    std::vector<Element> stop_row;
    stop_row.push_back(kit::icon_canvas(IconKind::Stop, 0, canvas::white, 15));
    stop_row.push_back(plain_text(tr(p, "stop"), 13, canvas::white, FontFace::Bold));
    Element stop = wide_button(reading_row(p, std::move(stop_row), 6),
                               style::filled_button(p.danger_strong, canvas::white, p.danger_strong, canvas::white, 10),
                               msg::StopSession{});
    std::vector<Element> row;
    row.push_back(std::move(chat));
    row.push_back(std::move(stop));
    return reading_row(p, std::move(row), 8);
}

std::optional<Element> invitation(const UiState& state, const Palette& p) {
    if (state.temp_code) {
        Element code = boxed(plain_text(state.temp_code->code, 17, p.text, FontFace::Bold), Length::fill(), Length::fixed(32),
                             {0, 10, 0, 10}, kit::Align::Start, kit::Align::Centre,
                             style::bordered(p.surface, p.border, 8));
        std::vector<Element> row;
        row.push_back(std::move(code));
        const msg::Copy copy{CopyTarget::TempCode};
        const bool copied = just_copied(state, copy);
        row.push_back(named(small_icon_button(p, copied ? IconKind::Check : IconKind::Copy, copy),
                            tr(p, copied ? "copied" : "tempCodeCopy")));
        row.push_back(named(small_icon_button(p, IconKind::Refresh, msg::RequestTempCode{}), tr(p, "tempCodeNew")));
        row.push_back(named(small_icon_button(p, IconKind::Stop, msg::CancelTempCode{}), tr(p, "tempCodeCancel")));
        std::vector<Element> parts;
        parts.push_back(kit::text(p, tr(p, "inviteTitle"), 12, p.text_muted, FontFace::Bold));
        parts.push_back(reading_row(p, std::move(row), 4));
        parts.push_back(kit::text(p, tr_with(p, "tempCodeValid", "t", minutes_text(temp_code_remaining(state))), 12,
                                  p.text_muted, FontFace::Regular));
        // The heading is read with the code it heads.
        return kept_whole(column_of(std::move(parts), 4));
    }
    if (state.presence != 0) return std::nullopt;
    Element invite = wide_button(plain_text(tr(p, "inviteTitle"), 13, p.text, FontFace::Bold),
                                 style::filled_button(p.neutral, p.text_muted, p.neutral, p.text, 10), msg::RequestTempCode{});
    if (!state.temp_code_unavailable) return invite;
    std::vector<Element> parts;
    parts.push_back(std::move(invite));
    parts.push_back(kit::text(p, tr(p, code_refusal_key(state)), 12, p.danger, FontFace::Regular));
    return column_of(std::move(parts), 4);
}

// The cards that only tell, as designed: the participants, a recording under way, the privacy shield.
std::vector<Element> telling_cards(const ActiveSession& s, const Palette& p) {
    std::vector<Element> shown;
    for (auto card : {participants_card(s, p, true, true), recording_card(s, p, true), privacy_card(s.privacy, p, true)})
        if (card) shown.push_back(std::move(*card));
    return shown;
}

// A short form of the panel: the header's row and a recording under way held on top; its rest (all
// of it: the header's lines, the cards that tell, the invitation; or who is in the session alone)
// scrolling within two wheel steps, or none and a line that names the participants and brings them
// back where `with_back_line` (the one technician is named instead); the cards that ask, the first whole and the others as lines,
// or each as its line (`cards_as_lines`); Chat and Stop; the chat. The tightest form (`tight`)
// spaces them closer.
struct DockForm {
    ShortRest rest = ShortRest::All;
    ShortChat chat = ShortChat::None;
    bool with_back_line = true;
    bool cards_as_lines = false;
    bool tight = false;
};

// What a short form's rest holds: the participants line by line, which a card taller than the room
// could not; without their heading where a line that named them brought them.
std::vector<Element> short_rest(const UiState& state, const ActiveSession& s, const Palette& p, const DockForm& form) {
    std::vector<Element> rest;
    std::vector<Element> participants = participant_lines(s, p, true, true);
    if (form.cards_as_lines && !participants.empty()) participants.erase(participants.begin());
    const bool all = form.rest == ShortRest::All;
    // The header's lines, where nobody else is in the session or the participants' lines do not
    // say who has control.
    const bool technician_controls = !s.paused && in_control(s).kind == InControl::Kind::Technician;
    if (participants.empty() || (all && !technician_controls)) rest.push_back(column_of(header_lines(s, p), 4));
    if (all && state.screen_share_consent != 0) rest.push_back(consent_card(state.screen_share_consent, p, true));
    std::move(participants.begin(), participants.end(), std::back_inserter(rest));
    if (!all) return rest;
    if (auto card = privacy_card(s.privacy, p, true)) rest.push_back(std::move(*card));
    if (auto invite = invitation(state, p)) rest.push_back(std::move(*invite));
    return rest;
}

Element short_dock(const UiState& state, const ActiveSession& s, const Palette& p, DockForm form) {
    const float spacing = form.tight ? 6 : 12;
    const bool cards_ask = s.recording_request || s.control_request || state.join_request;
    std::vector<Element> content;
    // Where the rest has given way, the header names who is in the session in the product's place:
    // the participants, with a line that brings their rows back; or the one technician by name,
    // which is all the dock has of them (a line would bring nothing more).
    std::optional<Element> named;
    if (s.participants.size() < 2 && form.rest == ShortRest::None)
        named = kit::text(p, isolated(in_control(s).technician), 13, p.text, FontFace::Bold);
    else if (form.rest == ShortRest::None && form.with_back_line && (s.chat_open || cards_ask))
        named = header_pill(p, tr(p, "participants.title"), cards_ask);
    content.push_back(draggable(header_row(s, state, p, std::move(named))));
    if (auto line = recording_line(s, p)) content.push_back(std::move(*line));
    if (form.rest != ShortRest::None) content.push_back(reach_area(p, short_rest(state, s, p, form), spacing, "dock", true));
    const CardsShown cards = form.cards_as_lines ? CardsShown::AsLines : CardsShown::FirstWhole;
    for (Element& card : cards_that_ask(state, p, true, cards)) content.push_back(std::move(card));
    content.push_back(dock_buttons(s, p));
    if (auto shown = short_chat(s, p, form.chat)) content.push_back(std::move(*shown));
    return column_of(std::move(content), spacing);
}

// The panel as designed: everything in its place, nothing scrolls.
Element designed_dock(const UiState& state, const ActiveSession& s, const Palette& p) {
    std::vector<Element> content;
    std::vector<Element> header;
    header.push_back(header_row(s, state, p));
    for (Element& line : header_lines(s, p)) header.push_back(std::move(line));
    content.push_back(draggable(column_of(std::move(header), 4)));
    if (state.screen_share_consent != 0) content.push_back(consent_card(state.screen_share_consent, p, true));
    for (Element& card : cards_that_ask(state, p, true, CardsShown::Whole)) content.push_back(std::move(card));
    for (Element& card : telling_cards(s, p)) content.push_back(std::move(card));
    content.push_back(dock_buttons(s, p));
    if (auto invite = invitation(state, p)) content.push_back(std::move(*invite));
    if (s.chat_open) content.push_back(chat_panel(s, p, true));
    return column_of(std::move(content), 12);
}

}  // namespace

Element small_icon_button(const Palette& p, IconKind kind, UiMessage message) {
    kit::Button b;
    b.content.push_back(centred_in_fill(kit::icon_canvas(kind, 0, p.text, 14)));
    b.width = Length::fixed(28);
    b.height = Length::fixed(28);
    b.style = style::filled_button(p.neutral, p.text_muted, p.neutral, p.text, 8);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element docked_session_view(const UiState& state, const Palette& p) {
    if (!state.session) return column_of({}, 0);
    const ActiveSession& s = *state.session;
    // As designed where the dock holds it all (the window grows the dock for it as far as the
    // screen's free area lets it); else the rest scrolls within two wheel steps, the cards that
    // ask show one at a time, then the rest keeps only who is in the session, then gives way to
    // the cards and to the chat (a line names the participants and brings them back), then
    // the chat's history gives way, last that line. Once the person brought the participants
    // first, the cards wait as lines below them.
    const bool asks = s.recording_request || s.control_request || state.join_request;
    const ShortChat chat = s.chat_open ? ShortChat::WithHistory : ShortChat::None;
    kit::FirstThatFits forms;
    forms.alternatives.push_back(designed_dock(state, s, p));
    constexpr ShortRest who = ShortRest::WhoAndWhat, none = ShortRest::None;
    if (asks && s.participants_first) {
        forms.alternatives.push_back(short_dock(state, s, p, {.rest = who, .chat = chat, .cards_as_lines = true}));
        forms.alternatives.push_back(short_dock(state, s, p, {.rest = who, .chat = chat, .cards_as_lines = true, .tight = true}));
        if (s.chat_open)
            forms.alternatives.push_back(
                short_dock(state, s, p, {.rest = who, .chat = ShortChat::EntryBare, .cards_as_lines = true, .tight = true}));
    }
    forms.alternatives.push_back(short_dock(state, s, p, {.chat = chat}));
    if (asks || s.chat_open) {
        forms.alternatives.push_back(short_dock(state, s, p, {.rest = who, .chat = chat}));
        forms.alternatives.push_back(short_dock(state, s, p, {.rest = none, .chat = chat}));
    }
    if (s.chat_open) forms.alternatives.push_back(short_dock(state, s, p, {.rest = none, .chat = ShortChat::EntryOnly}));
    if (asks) {
        const ShortChat least = s.chat_open ? ShortChat::EntryBare : ShortChat::None;
        forms.alternatives.push_back(short_dock(state, s, p, {.rest = none, .chat = least, .tight = true}));
        forms.alternatives.push_back(short_dock(state, s, p, {.rest = none, .chat = least, .with_back_line = false, .tight = true}));
    }
    std::vector<Element> frame;
    frame.push_back(boxed(nothing(), Length::fixed(4), Length::fill(), {}, kit::Align::Start, kit::Align::Start,
                          style::filled(p.primary, 0)));
    frame.push_back(boxed({std::move(forms)}, Length::fill(), Length::fill(), kit::Padding::all(12), kit::Align::Start,
                          kit::Align::Start));
    return boxed({kit::Row{std::move(frame), 0, kit::Align::Start}}, Length::fill(), Length::fill(), {}, kit::Align::Start,
                 kit::Align::Start, style::bordered(p.background, p.border, 0));
}

Element dock_tab(const UiState& state, const Palette& p) {
    Element content = kit::icon_canvas(IconKind::Chevron, 1, p.on_primary, tab_chevron);
    if (const auto said = tab_recording(state, p)) {
        // The chevron keeps the side the panel opens towards; the words read in their own direction.
        std::vector<Element> words;
        words.push_back(kit::dot(tab_dot, p.danger_strong));
        words.push_back({*said});
        std::vector<Element> row;
        row.push_back(std::move(content));
        row.push_back(reading_row(p, std::move(words), tab_spacing));
        content = {kit::Row{std::move(row), tab_spacing, kit::Align::Centre}};
    }
    kit::MouseArea area;
    area.content.push_back(boxed(std::move(content), Length::fill(), Length::fill(), {}, kit::Align::Centre, kit::Align::Centre,
                                 style::filled(p.primary, 0)));
    area.on_press = msg::DockPressed{};
    area.on_move = msg::DockMoved{};
    area.on_release = msg::DockReleased{};
    area.pointing_hand = true;
    return {std::move(area)};
}

float dock_tab_width(const UiState& state, const kit::TextMeasurer& measurer) {
    const auto said = tab_recording(state, palette_of(state));
    if (!said) return folded_tab_width;
    const float words = measurer.measure(*said, std::numeric_limits<float>::infinity()).width;
    return std::ceil(2 * tab_padding + tab_chevron + tab_dot + 2 * tab_spacing + words);
}

}  // namespace zanur::ui
