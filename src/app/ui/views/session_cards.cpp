#include <iterator>
#include <utility>

#include "app/ui/kit/widgets.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;

float card_title_size(bool compact) { return compact ? 14 : 17; }
float card_body_size(bool compact) { return compact ? 12.5f : 14; }

Element card_title(const Palette& p, std::string text, bool compact) {
    return kit::text(p, std::move(text), card_title_size(compact), p.text, FontFace::Bold);
}

Element card_body(const Palette& p, std::string text, bool compact) {
    return kit::text(p, std::move(text), card_body_size(compact), p.text_muted, FontFace::Regular);
}

Element marked_title(const Palette& p, kit::Colour marker, std::string title, bool compact) {
    std::vector<Element> row;
    row.push_back(kit::dot(10, marker));
    row.push_back(card_title(p, std::move(title), compact));
    return reading_row(p, std::move(row), 8);
}

Element danger_button(const Palette& p, std::string label, UiMessage message) {
    return kit::primary_button(p, std::move(label), kit::no_icon, 0, true, std::move(message));
}

// An answer of a card that asks: the one that grants (in the danger colour) or another. Compact
// answers are lower, and keep a margin around their label where they share a line.
Element answer(const Palette& p, std::string label, bool grants, UiMessage message, bool compact) {
    if (!compact) {
        return grants ? danger_button(p, std::move(label), std::move(message))
                      : kit::secondary_button(p, std::move(label), std::move(message));
    }
    kit::Button b;
    b.content.push_back(centred_in_fill(plain_text(std::move(label), 14, grants ? canvas::white : p.text, FontFace::Bold)));
    b.width = kit::Length::fill();
    b.height = kit::Length::fixed(36);
    b.padding = kit::Padding::sides(0, 10);
    b.style = grants ? style::filled_button(p.neutral, p.text_muted, p.danger_strong, canvas::white, 10)
                     : style::outline_button(p.surface, p.neutral, p.text, p.border);
    b.on_press = std::move(message);
    return {std::move(b)};
}

float card_padding(bool compact) { return compact ? 10 : 14; }

}  // namespace

Element small_button(const Palette& p, std::string label, UiMessage message) {
    kit::Button b;
    b.content.push_back(plain_text(std::move(label), 12, p.text, FontFace::Bold));
    b.width = kit::Length::shrink();
    b.padding = {5, 10, 5, 10};
    b.style = style::filled_button(p.neutral, p.text_muted, p.neutral, p.text, 8);
    b.on_press = std::move(message);
    return {std::move(b)};
}

std::optional<Element> join_card(const UiState& state, const Palette& p, bool compact) {
    if (!state.join_request) return std::nullopt;
    const auto& request = *state.join_request;
    std::vector<Element> parts;
    parts.push_back(card_title(p, tr_with(p, "join.title", "name", isolated(request.name)), compact));
    parts.push_back(card_body(p, isolated(request.label) + " · " + tr(p, "join.body"), compact));
    Element control = answer(p, tr(p, "join.control"), true, msg::AnswerJoin{true}, compact);
    std::vector<Element> others;
    others.push_back(answer(p, tr(p, "join.view"), false, msg::AnswerJoin{false}, compact));
    others.push_back(answer(p, tr(p, "reject"), false, msg::RefuseJoin{}, compact));
    if (!compact) {
        parts.push_back(std::move(control));
        std::move(others.begin(), others.end(), std::back_inserter(parts));
        return kit::card(p, card_padding(compact), column_of(std::move(parts), 8));
    }
    // Compact, the three answers share a line where it holds them, else the two others share one
    // under the first, so that the card and its answers fit a short window beside the chat.
    std::vector<Element> all{control};
    all.insert(all.end(), others.begin(), others.end());
    std::vector<Element> stacked;
    stacked.push_back(std::move(control));
    stacked.push_back(sharing_a_line(p, std::move(others), 8));
    kit::FirstThatFits answers;
    answers.axis = kit::FirstThatFits::Axis::Width;
    answers.alternatives.push_back(reading_row(p, std::move(all), 8));
    answers.alternatives.push_back(column_of(std::move(stacked), 8));
    parts.push_back({std::move(answers)});
    return kit::card(p, card_padding(compact), column_of(std::move(parts), 8));
}

std::optional<Element> control_request_card(const ActiveSession& session, const Palette& p, bool compact) {
    if (!session.control_request) return std::nullopt;
    const auto& request = *session.control_request;
    std::vector<Element> buttons;
    buttons.push_back(answer(p, tr(p, "controlRequest.grant"), true, msg::GrantControl{request.id}, compact));
    buttons.push_back(answer(p, tr(p, "reject"), false, msg::DenyControlRequest{request.id}, compact));
    std::vector<Element> parts;
    parts.push_back(card_title(p, tr_with(p, "controlRequest.title", "name", isolated(request.name)), compact));
    parts.push_back(compact ? sharing_a_line(p, std::move(buttons), 8) : reading_row(p, std::move(buttons), 8));
    return kit::card(p, card_padding(compact), column_of(std::move(parts), 8));
}

std::vector<Element> participant_lines(const ActiveSession& session, const Palette& p, bool compact, bool narrow,
                                       bool offers_reclaim) {
    std::vector<Element> parts;
    if (session.participants.size() < 2) return parts;
    parts.push_back(card_title(p, tr(p, "participants.title"), compact));
    for (const auto& participant : session.participants) {
        // The buttons keep their size and the name wraps in the width they leave; narrow, the name
        // takes a line of its own above them, and is read with them where an edge falls.
        Element name = kit::text(p,
                                 isolated(participant.name) + " · " +
                                     tr(p, participant.is_controller ? "participants.controller" : "participants.viewer"),
                                 card_body_size(compact), p.text, FontFace::Regular);
        std::vector<Element> buttons;
        if (!participant.is_controller) {
            buttons.push_back(small_button(p, tr(p, "participants.grant"), msg::GrantControl{participant.id}));
        }
        buttons.push_back(small_button(p, tr(p, "participants.kick"), msg::KickParticipant{participant.id}));
        if (narrow) {
            std::vector<Element> stacked;
            stacked.push_back(std::move(name));
            stacked.push_back(buttons_at_reading_end(p, std::move(buttons), 6));
            parts.push_back(kept_whole(column_of(std::move(stacked), 4)));
        } else {
            buttons.insert(buttons.begin(), std::move(name));
            parts.push_back(reading_row(p, std::move(buttons), 6));
        }
    }
    if (offers_reclaim && reclaim_offered(session)) parts.push_back(kit::secondary_button(p, tr(p, "takeBack"), msg::ReclaimControl{}));
    return parts;
}

std::optional<Element> participants_card(const ActiveSession& session, const Palette& p, bool compact, bool narrow,
                                         bool offers_reclaim, bool headed) {
    std::vector<Element> lines = participant_lines(session, p, compact, narrow, offers_reclaim);
    if (lines.empty()) return std::nullopt;
    if (!headed) lines.erase(lines.begin());
    return kit::card(p, card_padding(compact), column_of(std::move(lines), 8));
}

std::optional<Element> recording_request_card(const ActiveSession& session, const Palette& p, bool compact) {
    if (!session.recording_request) return std::nullopt;
    std::vector<Element> parts;
    parts.push_back(card_title(p, tr(p, "record.title"), compact));
    parts.push_back(card_body(p, tr_with(p, "record.body", "name", isolated(*session.recording_request)), compact));
    std::vector<Element> buttons;
    buttons.push_back(answer(p, tr(p, "record.allow"), true, msg::AllowRecording{}, compact));
    buttons.push_back(answer(p, tr(p, "record.deny"), false, msg::DenyRecording{}, compact));
    parts.push_back(compact ? sharing_a_line(p, std::move(buttons), 8) : reading_row(p, std::move(buttons), 8));
    return kit::card(p, card_padding(compact), column_of(std::move(parts), 8));
}

std::optional<Element> recording_card(const ActiveSession& session, const Palette& p, bool compact) {
    if (!session.recording) return std::nullopt;
    std::vector<Element> parts;
    parts.push_back(marked_title(p, p.danger_strong, tr(p, "record.active"), compact));
    parts.push_back(kit::secondary_button(p, tr(p, "record.stop"), msg::StopRecording{}));
    return kit::card(p, 14, column_of(std::move(parts), 8));
}

std::optional<Element> recording_line(const ActiveSession& session, const Palette& p) {
    if (!session.recording) return std::nullopt;
    std::vector<Element> row;
    row.push_back(kit::dot(10, p.danger_strong));
    row.push_back(kit::text(p, tr(p, "record.active"), 13, p.text, FontFace::Bold));
    row.push_back(small_button(p, tr(p, "record.stop"), msg::StopRecording{}));
    return reading_row(p, std::move(row), 8);
}

namespace {

bool waits(const UiState& state, AskingCard card) {
    switch (card) {
    case AskingCard::Join: return state.join_request.has_value();
    case AskingCard::Control: return state.session && state.session->control_request;
    case AskingCard::Recording: return state.session && state.session->recording_request;
    }
    return false;
}

// The cards waiting for an answer: the one the person brought forward first, then in the order
// they are listed.
std::vector<AskingCard> waiting_cards(const UiState& state) {
    std::vector<AskingCard> out;
    const auto first = state.session ? state.session->asking_first : std::nullopt;
    if (first && waits(state, *first)) out.push_back(*first);
    for (const AskingCard card : {AskingCard::Join, AskingCard::Control, AskingCard::Recording})
        if (waits(state, card) && card != first) out.push_back(card);
    return out;
}

std::optional<Element> asking_card(const UiState& state, AskingCard card, const Palette& p, bool compact) {
    switch (card) {
    case AskingCard::Join: return join_card(state, p, compact);
    case AskingCard::Control: return control_request_card(*state.session, p, compact);
    case AskingCard::Recording: return recording_request_card(*state.session, p, compact);
    }
    return std::nullopt;
}

// Who asks what, as the card's title says it: the name the folded card shows when the pointer
// rests on it.
std::string asking_summary(const UiState& state, AskingCard card, const Palette& p) {
    switch (card) {
    case AskingCard::Join: return tr_with(p, "join.title", "name", isolated(state.join_request->name));
    case AskingCard::Control: return tr_with(p, "controlRequest.title", "name", isolated(state.session->control_request->name));
    case AskingCard::Recording: return tr_with(p, "record.body", "name", isolated(*state.session->recording_request));
    }
    return {};
}

std::string_view waiting_key(AskingCard card) {
    switch (card) {
    case AskingCard::Join: return "join.waiting";
    case AskingCard::Control: return "controlRequest.waiting";
    case AskingCard::Recording: return "record.waiting";
    }
    return {};
}

// A waiting card folded to a line that names the request: pressing it brings the card first,
// with its answers.
Element folded_card(const UiState& state, AskingCard card, const Palette& p) {
    std::vector<Element> marker;
    marker.push_back(kit::dot(8, p.primary));
    return named(opening_line(p, std::move(marker), tr(p, waiting_key(card)), msg::ShowAsking{card}), asking_summary(state, card, p));
}

// Lines that open what they name: all on one line where it holds them, else two to a line, else
// one above the other.
Element opening_lines(const Palette& p, std::vector<Element> lines) {
    if (lines.size() == 1) return std::move(lines.front());
    kit::FirstThatFits choice;
    choice.axis = kit::FirstThatFits::Axis::Width;
    choice.alternatives.push_back(reading_row(p, lines, 8));
    if (lines.size() >= 3) {
        std::vector<Element> pairs;
        for (std::size_t i = 0; i < lines.size(); i += 2) {
            if (i + 1 == lines.size()) pairs.push_back(lines[i]);
            else pairs.push_back(reading_row(p, {lines[i], lines[i + 1]}, 8));
        }
        choice.alternatives.push_back(column_of(std::move(pairs), 8));
    }
    choice.alternatives.push_back(column_of(std::move(lines), 8));
    return {std::move(choice)};
}

}  // namespace

std::vector<Element> cards_that_ask(const UiState& state, const Palette& p, bool compact, CardsShown how,
                                    std::vector<Element> more_lines) {
    std::vector<Element> shown;
    std::vector<Element> lines;
    for (const AskingCard card : waiting_cards(state)) {
        const bool whole = how == CardsShown::Whole || (how == CardsShown::FirstWhole && shown.empty());
        if (!whole) lines.push_back(folded_card(state, card, p));
        else if (auto card_shown = asking_card(state, card, p, compact)) shown.push_back(std::move(*card_shown));
    }
    std::move(more_lines.begin(), more_lines.end(), std::back_inserter(lines));
    if (!lines.empty()) shown.push_back(opening_lines(p, std::move(lines)));
    return shown;
}

Element bringing_back_line(const Palette& p, std::string names, bool cards_ask, float size) {
    return opening_line(p, {}, std::move(names), cards_ask ? UiMessage{msg::ShowParticipants{}} : UiMessage{msg::ToggleChat{}}, size);
}

Element consent_card(std::uint8_t consent, const Palette& p, bool compact) {
    const bool refused = consent == 2;
    std::vector<Element> parts;
    parts.push_back(marked_title(p, refused ? p.danger_strong : p.primary,
                                 tr(p, refused ? "consent.refused.title" : "consent.title"), compact));
    parts.push_back(kit::text(p, tr(p, refused ? "consent.refused.body" : "consent.body"), card_body_size(compact), p.text,
                              FontFace::Regular));
    return kit::card(p, compact ? 10 : 14, column_of(std::move(parts), 6));
}

std::optional<Element> privacy_card(Privacy privacy, const Palette& p, bool compact) {
    if (privacy == Privacy::Off) return std::nullopt;
    std::vector<Element> parts;
    parts.push_back(marked_title(p, p.danger_strong, tr(p, "privacy.active"), compact));
    parts.push_back(card_body(p, tr(p, privacy == Privacy::ShieldInputBlocked ? "privacy.blocked" : "privacy.visibleInput"),
                              compact));
    parts.push_back(card_body(p, tr(p, "privacy.escape"), compact));
    parts.push_back(kit::secondary_button(p, tr(p, "privacy.stop"), msg::StopPrivacy{}));
    return kit::card(p, 14, column_of(std::move(parts), 8));
}

}  // namespace zanur::ui
