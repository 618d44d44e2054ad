#include <limits>
#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/options.hpp"
#include "app/ui/reducer.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

constexpr kit::Colour request_mark = canvas::rgb(0x0f1623);
constexpr std::array<access::Permission, 4> request_candidates{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai,
                                                       access::Permission::Exec};

Element muted(const Palette& p, std::string text, float size, kit::FontFace font) {
    return kit::text(p, std::move(text), size, p.text_muted, font);
}

Element word_grid(const Palette& palette, const std::vector<std::string>& words, bool compact) {
    std::vector<Element> rows;
    for (std::size_t i = 0; i < words.size(); i += 3) {
        std::vector<Element> chips;
        for (std::size_t j = i; j < words.size() && j < i + 3; ++j) {
            Element label = boxed(plain_text(words[j], 15, palette.text, kit::FontFace::Bold), kit::Length::fill(),
                                  kit::Length::fixed(compact ? 30 : 38), {0, 8, 0, 8}, kit::Align::Centre, kit::Align::Centre,
                                  style::filled(palette.surface_alt, 10));
            chips.push_back(std::move(label));
        }
        rows.push_back(reading_row(palette, std::move(chips), 8));
    }
    return column_of(std::move(rows), 8);
}

// A check's heading and its result, shown together or not at all where the body's scroll edge
// falls: "✔ Verified" read right above the answer buttons without the line it heads ("No
// authenticated account") would pass for a verified caller.
Element check(std::vector<Element> heading_and_result, float spacing) {
    return kept_whole(column_of(std::move(heading_and_result), spacing));
}

// Whether the account the rendezvous service vouches for is known.
Element verified_check(const Palette& p, const app::fx::IncomingRequest& request, float spacing) {
    std::vector<Element> verified;
    verified.push_back(muted(p, "✔ " + tr(p, "verifiedSection"), 12.5f, kit::FontFace::Bold));
    if (request.display_name) {
        verified.push_back(kit::text(p, with_colon(p, tr(p, "verifiedAccount")) + " " + isolated(*request.display_name), 14,
                                     p.text, kit::FontFace::Bold));
    } else {
        verified.push_back(muted(p, tr(p, "noVerifiedAccount"), 14, kit::FontFace::Bold));
    }
    return check(std::move(verified), spacing);
}

// The check the person makes with the technician before answering: the address a direct
// connection comes from, or the six words of the key, and what to do when they differ. The short
// form says only what to do.
std::vector<Element> key_check(const Palette& p, const app::fx::IncomingRequest& request, bool compact, bool short_text,
                               float spacing) {
    std::vector<Element> parts;
    std::vector<Element> key;
    if (request.address) {
        key.push_back(muted(p, tr(p, "directFrom"), 12.5f, kit::FontFace::Bold));
        key.push_back(kit::text(p, isolated(*request.address), 18, p.text, kit::FontFace::Bold));
        parts.push_back(check(std::move(key), spacing));
        parts.push_back(muted(p, tr(p, short_text ? "directCheck" : "directIncomingBody"), 13.5f, kit::FontFace::Regular));
    } else {
        key.push_back(muted(p, tr(p, "fingerprintLabel"), 12.5f, kit::FontFace::Bold));
        key.push_back(word_grid(p, request.verification_words, compact));
        parts.push_back(check(std::move(key), spacing));
        parts.push_back(muted(p, tr(p, "incomingBody"), 13.5f, kit::FontFace::Regular));
    }
    return parts;
}

// What the caller says of themselves, which nobody vouches for.
Element declared_check(const Palette& p, const app::fx::IncomingRequest& request, float spacing) {
    std::vector<Element> declared;
    declared.push_back(muted(p, tr(p, "declaredSection"), 12.5f, kit::FontFace::Bold));
    declared.push_back(declared_identity_row(p, tr(p, "declaredName"), request.declared_name));
    if (!request.address) declared.push_back(declared_identity_row(p, tr(p, "declaredId"), request.declared_id));
    return check(std::move(declared), spacing);
}

constexpr float identity_spacing = 6;

// Compact, for the short window's form: a narrower frame and lower word chips.
Element identity_card(const Palette& p, const app::fx::IncomingRequest& request, bool compact) {
    std::vector<Element> parts;
    parts.push_back(verified_check(p, request, identity_spacing));
    parts.push_back(vertical_gap(4));
    for (Element& e : key_check(p, request, compact, false, identity_spacing)) parts.push_back(std::move(e));
    parts.push_back(vertical_gap(2));
    parts.push_back(kit::divider(p));
    parts.push_back(vertical_gap(2));
    parts.push_back(declared_check(p, request, identity_spacing));
    return kit::card(p, compact ? 12 : 18, column_of(std::move(parts), identity_spacing));
}

// The identity without its key check, which the shortest form holds in view by the answers: the
// account vouched for and what the caller declares, each a card of its own that a short body can
// show whole.
std::vector<Element> identity_without_key(const Palette& p, const app::fx::IncomingRequest& request) {
    std::vector<Element> cards;
    cards.push_back(kit::card(p, 12, verified_check(p, request, identity_spacing)));
    cards.push_back(kit::card(p, 12, declared_check(p, request, identity_spacing)));
    return cards;
}

Element key_card(const Palette& p, const app::fx::IncomingRequest& request) {
    return kit::card(p, 12, column_of(key_check(p, request, true, true, identity_spacing), identity_spacing));
}

Element warning_banner(const Palette& p, bool compact) {
    std::vector<Element> row;
    row.push_back(kit::icon_canvas(kit::IconKind::Alert, 0, p.danger, compact ? 18 : 22));
    row.push_back(kit::text(p, tr(p, "incomingWarning"), compact ? 13.5f : 14.5f, p.text, kit::FontFace::Bold));
    return boxed(reading_row(p, std::move(row), 10, kit::Align::Start), kit::Length::fill(), kit::Length::content(),
                 kit::Padding::all(compact ? 10 : 14), kit::Align::Start, kit::Align::Start, style::soft_bordered(p.danger_soft, p.danger));
}

// Where the boxes may be out of view: which permissions the answer leaves off, said so that it holds
// wherever the boxes are scrolled to.
Element permissions_off(const Palette& p, const std::vector<Choice>& boxes) {
    std::vector<std::string> off;
    for (const Choice& c : boxes)
        if (!c.on) off.push_back(c.label);
    const std::string said = off.empty() ? tr(p, "permsAllOn") : tr_with(p, "permsOff", "list", listed(p, off));
    return muted(p, said, 12.5f, kit::FontFace::Regular);
}

}  // namespace

Element declared_identity_row(const Palette& palette, std::string caption, std::string value) {
    std::vector<Element> parts;
    parts.push_back(plain_text(with_colon(palette, std::move(caption)), 13.5f, palette.text_muted, kit::FontFace::Regular));
    parts.push_back(plain_text(isolated(value), 14, palette.text, kit::FontFace::Bold));
    parts.push_back(kit::badge(tr(palette, "unverified"), palette.danger, palette.danger_soft, kit::FontFace::Bold));
    return kit::mirrored_row(palette, std::move(parts));
}

Element incoming_request_view(const UiState& state, const Palette& p) {
    if (!state.pending_request) return column_of({}, 0);
    const auto& request = *state.pending_request;
    const std::uint64_t n = accept_countdown(state);

    std::vector<Element> mark;
    mark.push_back({kit::Canvas{kit::Length::fixed(32), kit::Length::fixed(32), kit::Logo{p.primary, request_mark}}});
    // Smaller where the shortest form holds the key's check in view.
    const auto name = [&](bool smaller) {
        std::vector<Element> row;
        row.push_back(plain_text(isolated(request.declared_name), smaller ? 22 : 26, p.text, kit::FontFace::Bold));
        row.push_back(kit::badge(tr(p, "unverified"), p.danger, p.danger_soft, kit::FontFace::Bold));
        return kit::mirrored_row(p, std::move(row));
    };
    const auto wants = [&](bool smaller) { return muted(p, tr(p, "incomingTitle"), smaller ? 15 : 18, kit::FontFace::Regular); };
    const std::vector<Choice> choices = request_permission_boxes(visible_permissions(request_candidates, state.allow_exec), state);
    std::vector<Element> permissions;
    // The heading is read with its first box, where an edge falls between them.
    std::vector<Element> boxes;
    for (const Choice& c : choices) boxes.push_back(kit::checkbox_row(p, c.on, c.label, c.message));
    std::vector<Element> headed;
    headed.push_back(muted(p, tr(p, "permissions"), 13, kit::FontFace::Bold));
    if (!boxes.empty()) {
        headed.push_back(std::move(boxes.front()));
        boxes.erase(boxes.begin());
    }
    boxes.insert(boxes.begin(), kept_whole(column_of(std::move(headed), 10)));
    permissions.push_back(column_of(std::move(boxes), 0));
    permissions.push_back(muted(p, tr(p, "permHint"), 12.5f, kit::FontFace::Regular));

    const bool open = n == 0;
    // During the safety delay the answers that accept are drawn not yet pressable, counting down
    // to what they will send.
    const auto when_open = [&](UiMessage sends) { return open ? std::optional<UiMessage>(sends) : std::nullopt; };
    const auto counting = [&](Element button, UiMessage sends) {
        if (!open) std::get<kit::Button>(button.node).opens_to = std::move(sends);
        return button;
    };
    std::vector<Element> answers;
    answers.push_back(counting(kit::primary_button(p, open ? tr(p, "accept") : tr_with(p, "acceptIn", "n", std::to_string(n)),
                                                   kit::no_icon, 0, false, when_open(msg::AcceptRequest{})),
                               msg::AcceptRequest{}));
    answers.push_back(counting(kit::secondary_button(p, tr(p, "incomingViewOnly"), when_open(msg::AcceptViewOnly{})),
                               msg::AcceptViewOnly{}));
    answers.push_back(kit::secondary_button(p, tr(p, "reject"), msg::RejectRequest{}));
    const auto with_line = [&](Element answers_laid) {
        std::vector<Element> footer;
        footer.push_back(permissions_off(p, choices));
        footer.push_back(std::move(answers_laid));
        return column_of(std::move(footer), 10);
    };

    // The body as designed: everything the person reads before answering, the permission boxes
    // last. `opens_showing`: the items held in view as the body opens (0: all of it).
    const auto designed = [&](Element footer, bool compact, std::size_t opens_showing) {
        std::vector<Element> body;
        body.push_back(kit::mirrored_row(p, mark));
        body.push_back(vertical_gap(2));
        body.push_back(name(false));
        body.push_back(wants(false));
        body.push_back(vertical_gap(2));
        body.push_back(warning_banner(p, false));
        body.push_back(identity_card(p, request, compact));
        body.push_back(vertical_gap(2));
        for (const Element& e : permissions) body.push_back(e);
        Element frame = kit::screen_frame(p, column_of(std::move(body), 10), std::move(footer));
        auto& scroll = std::get<kit::Scroll>(std::get<kit::Column>(frame.node).children.front().node);
        if (opens_showing > 0) {
            scroll.items_whole_up_to = std::numeric_limits<float>::infinity();
            scroll.opens_showing = opens_showing;
        }
        return from_top(std::move(frame), "incoming");
    };
    // Through the identity card: the mark, the name, the line under it, the warning and the card.
    constexpr std::size_t through_identity = 5;
    // Shortest: the name, the warning and the rest scroll above the key's check, held in view with
    // the line on the permissions by the answers.
    const auto holding = [&]() {
        std::vector<Element> body;
        body.push_back(name(true));
        body.push_back(wants(true));
        body.push_back(warning_banner(p, true));
        for (Element& card : identity_without_key(p, request)) body.push_back(std::move(card));
        for (const Element& e : permissions) body.push_back(e);
        std::vector<Element> held;
        held.push_back(key_card(p, request));
        held.push_back(permissions_off(p, choices));
        Element frame = kit::screen_frame_holding(p, column_of(std::move(body), 10), column_of(std::move(held), 8),
                                                  sharing_a_line(p, answers, 10));
        auto& scroll = std::get<kit::Scroll>(std::get<kit::Column>(frame.node).children.front().node);
        scroll.opens_showing = 3;  // the name, the line under it and the warning
        return from_top(std::move(frame), "incoming");
    };
    kit::FirstThatFits forms;
    forms.alternatives.push_back(designed(column_of(answers, 10), false, 0));
    forms.alternatives.push_back(designed(with_line(column_of(answers, 10)), false, through_identity));
    forms.alternatives.push_back(designed(with_line(sharing_a_line(p, answers, 10)), true, through_identity));
    forms.alternatives.push_back(holding());
    return {std::move(forms)};
}

}  // namespace zanur::ui
