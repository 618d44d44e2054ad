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

Element status_banner(const ActiveSession& s, const InControl& control, const UiState& state, const Palette& p) {
    const kit::Colour ink = s.paused ? p.text : p.on_primary;
    std::vector<Element> row;
    row.push_back(s.paused ? kit::icon_canvas(kit::IconKind::Pause, 0, p.text, 18) : kit::dot(12, p.on_primary));
    row.push_back(kit::text(p, banner_text(s, control, p), 15, ink, FontFace::Bold));
    row.push_back(plain_text(clock_text(whole_seconds(s.started_at, state.now)), 15, ink, FontFace::Bold));
    return boxed(reading_row(p, std::move(row), 10), kit::Length::fill(), kit::Length::content(), {14, 18, 14, 18},
                 kit::Align::Start, kit::Align::Start, style::filled(s.paused ? p.surface_alt : p.primary, 16));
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

Element permission_switches(const UiState& state, const Palette& p) {
    std::vector<Element> rows;
    for (Choice& c : session_permission_toggles(visible_permissions(session_candidates, state.allow_exec), state)) {
        rows.push_back(kit::toggle_row(p, c.on, std::move(c.label), std::move(c.message)));
    }
    return kit::card(p, 8, column_of(std::move(rows), 0));
}

}  // namespace

Element session_view(const UiState& state, const Palette& p) {
    if (!state.session) return column_of({}, 0);
    const ActiveSession& s = *state.session;
    const InControl control = in_control(s);
    // The screen as designed, and where the window is short, its rest scrolling above what asks
    // for an answer (a technician asking to join, for control, to record) and the open chat.
    std::vector<Element> designed, rest, held;
    const auto both = [&](Element e) {
        designed.push_back(e);
        rest.push_back(std::move(e));
    };
    both(status_banner(s, control, state, p));
    if (state.screen_share_consent != 0) both(consent_card(state.screen_share_consent, p, false));
    if (auto banner = resume_banner(state, p)) both(std::move(*banner));
    std::vector<Element> cards, telling;
    // A card with nothing to say takes no room (not even the column's spacing).
    const auto card = [&](std::optional<Element> c, bool asks) {
        if (!c) return;
        cards.push_back(*c);
        if (asks) held.push_back(std::move(*c));
        else telling.push_back(std::move(*c));
    };
    card(join_card(state, p, false), true);
    card(control_request_card(s, p, false), true);
    card(participants_card(s, p, false), false);
    card(fingerprint_card(s, p), false);
    card(record_card(s, p, false), s.recording_request.has_value());
    card(privacy_card(s.privacy, p, false), false);
    std::vector<Element> after_cards;
    after_cards.push_back(vertical_gap(6));
    after_cards.push_back(kit::text(p, isolated(control.technician), 24, p.text, FontFace::Bold));
    after_cards.push_back(kit::text(p, tr(p, control_line_key(control)), 15, p.text_muted, FontFace::Regular));
    after_cards.push_back(vertical_gap(2));
    after_cards.push_back(permission_switches(state, p));
    cards.insert(cards.end(), after_cards.begin(), after_cards.end());
    telling.insert(telling.end(), after_cards.begin(), after_cards.end());
    designed.push_back(column_of(std::move(cards), 10));
    rest.push_back(column_of(std::move(telling), 10));
    if (s.chat_open) {
        designed.push_back(chat_panel(s, p, false));
        held.push_back(chat_panel(s, p, true));
    }
    both(kit::secondary_button(p, tr(p, s.chat_open ? "chat.close" : "chat.open"), msg::ToggleChat{}));
    std::vector<Element> pair;
    pair.push_back(kit::secondary_button(p, tr(p, s.paused ? "resume" : "pause"), msg::TogglePause{}));
    // Control is taken back only from a technician who has it, and offered once: by the
    // participants card where it is shown with its own button.
    if (s.local_control) {
        pair.push_back(kit::secondary_button(p, tr(p, "giveBack"), msg::ToggleLocalControl{}));
    } else if (control.kind == InControl::Kind::Technician && !reclaim_offered(s)) {
        pair.push_back(kit::secondary_button(p, tr(p, "takeBack"), msg::ToggleLocalControl{}));
    }
    both(reading_row(p, std::move(pair), 10));
    both(kit::secondary_button(p, tr(p, "dock"), msg::ToggleDock{}));
    Element footer = kit::primary_button(p, tr(p, "stop"), static_cast<std::uint8_t>(kit::IconKind::Stop), 0, true,
                                         msg::StopSession{});
    return screen_holding(p, std::move(designed), std::move(rest), std::move(held), std::move(footer), 10, "session");
}

}  // namespace zanur::ui
