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
                                  kit::Length::fixed(compact ? 32 : 38), {0, 8, 0, 8}, kit::Align::Centre, kit::Align::Centre,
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
    kit::Container group;
    group.content.push_back(column_of(std::move(heading_and_result), spacing));
    group.width = kit::Length::fill();
    group.keep_whole = true;
    return {std::move(group)};
}

// Compact, for the short window's form: a narrower frame and lower word chips.
Element identity_card(const Palette& p, const app::fx::IncomingRequest& request, bool compact) {
    constexpr float spacing = 6;
    std::vector<Element> parts;
    std::vector<Element> verified;
    verified.push_back(muted(p, "✔ " + tr(p, "verifiedSection"), 12.5f, kit::FontFace::Bold));
    if (request.display_name) {
        verified.push_back(kit::text(p, with_colon(p, tr(p, "verifiedAccount")) + " " + isolated(*request.display_name), 14,
                                     p.text, kit::FontFace::Bold));
    } else {
        verified.push_back(muted(p, tr(p, "noVerifiedAccount"), 14, kit::FontFace::Bold));
    }
    parts.push_back(check(std::move(verified), spacing));
    parts.push_back(vertical_gap(4));
    std::vector<Element> key;
    if (request.address) {
        key.push_back(muted(p, tr(p, "directFrom"), 12.5f, kit::FontFace::Bold));
        key.push_back(kit::text(p, isolated(*request.address), 18, p.text, kit::FontFace::Bold));
        parts.push_back(check(std::move(key), spacing));
        parts.push_back(muted(p, tr(p, "directIncomingBody"), 13.5f, kit::FontFace::Regular));
    } else {
        key.push_back(muted(p, tr(p, "fingerprintLabel"), 12.5f, kit::FontFace::Bold));
        key.push_back(word_grid(p, request.verification_words, compact));
        parts.push_back(check(std::move(key), spacing));
        parts.push_back(muted(p, tr(p, "incomingBody"), 13.5f, kit::FontFace::Regular));
    }
    parts.push_back(vertical_gap(2));
    parts.push_back(kit::divider(p));
    parts.push_back(vertical_gap(2));
    std::vector<Element> declared;
    declared.push_back(muted(p, tr(p, "declaredSection"), 12.5f, kit::FontFace::Bold));
    declared.push_back(declared_identity_row(p, tr(p, "declaredName"), request.declared_name));
    if (!request.address) declared.push_back(declared_identity_row(p, tr(p, "declaredId"), request.declared_id));
    parts.push_back(check(std::move(declared), spacing));
    return kit::card(p, compact ? 12 : 18, column_of(std::move(parts), spacing));
}

Element warning_banner(const Palette& p) {
    std::vector<Element> row;
    row.push_back(kit::icon_canvas(kit::IconKind::Alert, 0, p.danger, 22));
    row.push_back(kit::text(p, tr(p, "incomingWarning"), 14.5f, p.text, kit::FontFace::Bold));
    return boxed(reading_row(p, std::move(row), 10, kit::Align::Start), kit::Length::fill(), kit::Length::content(),
                 kit::Padding::all(14), kit::Align::Start, kit::Align::Start, style::soft_bordered(p.danger_soft, p.danger));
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

    std::vector<Element> body;
    std::vector<Element> mark;
    mark.push_back({kit::Canvas{kit::Length::fixed(32), kit::Length::fixed(32), kit::Logo{p.primary, request_mark}}});
    body.push_back(kit::mirrored_row(p, std::move(mark)));
    body.push_back(vertical_gap(2));
    std::vector<Element> name_row;
    name_row.push_back(plain_text(isolated(request.declared_name), 26, p.text, kit::FontFace::Bold));
    name_row.push_back(kit::badge(tr(p, "unverified"), p.danger, p.danger_soft, kit::FontFace::Bold));
    body.push_back(kit::mirrored_row(p, std::move(name_row)));
    body.push_back(muted(p, tr(p, "incomingTitle"), 18, kit::FontFace::Regular));
    body.push_back(vertical_gap(2));
    body.push_back(warning_banner(p));
    const std::size_t identity_at = body.size();
    body.push_back(identity_card(p, request, false));
    body.push_back(vertical_gap(2));
    body.push_back(muted(p, tr(p, "permissions"), 13, kit::FontFace::Bold));
    std::vector<Element> boxes;
    for (Choice& c : request_permission_boxes(visible_permissions(request_candidates, state.allow_exec), state)) {
        boxes.push_back(kit::checkbox_row(p, c.on, std::move(c.label), std::move(c.message)));
    }
    body.push_back(column_of(std::move(boxes), 0));
    body.push_back(muted(p, tr(p, "permHint"), 12.5f, kit::FontFace::Regular));

    const bool open = n == 0;
    std::vector<Element> answers;
    answers.push_back(kit::primary_button(p, open ? tr(p, "accept") : tr_with(p, "acceptIn", "n", std::to_string(n)),
                                          kit::no_icon, 0, false,
                                          open ? std::optional<UiMessage>(msg::AcceptRequest{}) : std::nullopt));
    answers.push_back(kit::secondary_button(p, tr(p, "incomingViewOnly"),
                                            open ? std::optional<UiMessage>(msg::AcceptViewOnly{}) : std::nullopt));
    answers.push_back(kit::secondary_button(p, tr(p, "reject"), msg::RejectRequest{}));
    // The answers one above the other where the body keeps room to show each of its cards whole
    // (the identity card above all), else side by side where they fit, the identity compact.
    const auto form = [&](Element footer, bool compact) {
        std::vector<Element> parts = body;
        if (compact) parts[identity_at] = identity_card(p, request, true);
        Element frame = kit::screen_frame(p, column_of(std::move(parts), 10), std::move(footer));
        auto& scroll = std::get<kit::Scroll>(std::get<kit::Column>(frame.node).children.front().node);
        scroll.items_whole_up_to = std::numeric_limits<float>::infinity();
        return from_top(std::move(frame), "incoming");
    };
    kit::FirstThatFits forms;
    forms.alternatives.push_back(form(column_of(answers, 10), false));
    forms.alternatives.push_back(form(sharing_a_line(p, std::move(answers), 10), true));
    return {std::move(forms)};
}

}  // namespace zanur::ui
