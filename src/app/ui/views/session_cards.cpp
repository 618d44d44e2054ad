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
    parts.push_back(danger_button(p, tr(p, "join.control"), msg::AnswerJoin{true}));
    std::vector<Element> others;
    others.push_back(kit::secondary_button(p, tr(p, "join.view"), msg::AnswerJoin{false}));
    others.push_back(kit::secondary_button(p, tr(p, "reject"), msg::RefuseJoin{}));
    // In the dock the two other answers share a line where it holds them, so that the card and its
    // three answers fit a short dock beside the chat.
    if (compact) parts.push_back(sharing_a_line(p, std::move(others), 8));
    else std::move(others.begin(), others.end(), std::back_inserter(parts));
    return kit::card(p, 14, column_of(std::move(parts), 8));
}

std::optional<Element> control_request_card(const ActiveSession& session, const Palette& p, bool compact) {
    if (!session.control_request) return std::nullopt;
    const auto& request = *session.control_request;
    std::vector<Element> buttons;
    buttons.push_back(danger_button(p, tr(p, "controlRequest.grant"), msg::GrantControl{request.id}));
    buttons.push_back(kit::secondary_button(p, tr(p, "reject"), msg::DenyControlRequest{request.id}));
    std::vector<Element> parts;
    parts.push_back(card_title(p, tr_with(p, "controlRequest.title", "name", isolated(request.name)), compact));
    parts.push_back(reading_row(p, std::move(buttons), 8));
    return kit::card(p, 14, column_of(std::move(parts), 8));
}

std::optional<Element> participants_card(const ActiveSession& session, const Palette& p, bool compact) {
    if (session.participants.size() < 2) return std::nullopt;
    std::vector<Element> parts;
    parts.push_back(card_title(p, tr(p, "participants.title"), compact));
    for (const auto& participant : session.participants) {
        // The buttons keep their size and the name wraps in the width they leave; in the narrow
        // dock the name takes a line of its own above them.
        Element name = kit::text(p,
                                 isolated(participant.name) + " · " +
                                     tr(p, participant.is_controller ? "participants.controller" : "participants.viewer"),
                                 card_body_size(compact), p.text, FontFace::Regular);
        std::vector<Element> buttons;
        if (!participant.is_controller) {
            buttons.push_back(small_button(p, tr(p, "participants.grant"), msg::GrantControl{participant.id}));
        }
        buttons.push_back(small_button(p, tr(p, "participants.kick"), msg::KickParticipant{participant.id}));
        if (compact) {
            std::vector<Element> stacked;
            stacked.push_back(std::move(name));
            stacked.push_back(buttons_at_reading_end(p, std::move(buttons), 6));
            parts.push_back(column_of(std::move(stacked), 4));
        } else {
            buttons.insert(buttons.begin(), std::move(name));
            parts.push_back(reading_row(p, std::move(buttons), 6));
        }
    }
    if (reclaim_offered(session)) parts.push_back(kit::secondary_button(p, tr(p, "takeBack"), msg::ReclaimControl{}));
    return kit::card(p, 14, column_of(std::move(parts), 8));
}

std::optional<Element> record_card(const ActiveSession& session, const Palette& p, bool compact) {
    std::vector<Element> parts;
    if (session.recording_request) {
        parts.push_back(card_title(p, tr(p, "record.title"), compact));
        parts.push_back(card_body(p, tr_with(p, "record.body", "name", isolated(*session.recording_request)), compact));
        std::vector<Element> buttons;
        buttons.push_back(danger_button(p, tr(p, "record.allow"), msg::AllowRecording{}));
        buttons.push_back(kit::secondary_button(p, tr(p, "record.deny"), msg::DenyRecording{}));
        parts.push_back(reading_row(p, std::move(buttons), 8));
    } else if (session.recording) {
        parts.push_back(marked_title(p, p.danger_strong, tr(p, "record.active"), compact));
        parts.push_back(kit::secondary_button(p, tr(p, "record.stop"), msg::StopRecording{}));
    } else {
        return std::nullopt;
    }
    return kit::card(p, 14, column_of(std::move(parts), 8));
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
