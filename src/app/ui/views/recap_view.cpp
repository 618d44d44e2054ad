#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/options.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"
#include "logic/unicode/unicode.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;
using kit::Length;

constexpr std::array<access::Permission, 4> recap_candidates{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai,
                                                     access::Permission::Exec};
constexpr std::size_t comment_bound = 1000;
constexpr std::size_t counter_from = 900;

Element recap_row(const Palette& p, std::string_view key, std::string value) {
    return kit::labelled_text(kit::ColourPair{p.text_muted, p.text}, p, tr(p, key), std::move(value));
}

std::string granted_text(const Recap& recap, const Palette& p) {
    if (recap.permissions.empty()) return tr(p, "recapNone");
    std::string joined;
    for (const std::string& label : permission_labels(visible_permissions(recap_candidates, true), recap.permissions, p.language)) {
        if (!joined.empty()) joined += " · ";
        joined += label;
    }
    return joined;
}

// Everyone who took part, where the session had more than one technician.
std::string technicians_text(const Recap& recap, const Palette& p) {
    if (recap.technicians.size() < 2) return isolated(recap.controller_name);
    std::vector<std::string> names;
    for (const auto& technician : recap.technicians) names.push_back(isolated(technician.name));
    return listed(p, names);
}

// A technician's stars and comment; compact, for a short window, the name and the stars share a
// line and the stars are smaller.
Element rating_block(const Recap& recap, std::size_t i, const Palette& p, bool compact) {
    if (i >= recap.ratings.size()) return column_of({}, 0);
    const Rating& rating = recap.ratings[i];
    std::vector<Element> parts;
    const bool named = recap.technicians.size() >= 2;
    if (named && !compact) {
        parts.push_back(kit::paragraph(p, isolated(recap.technicians[i].name), 15, p.text, FontFace::Bold));
    }
    std::vector<Element> stars;
    for (Choice& star : rating_stars(1, 5, i, rating.stars)) {
        kit::Button b;
        b.name = star.label + " / 5";  // the rating the star gives, read alike in every language
        b.content.push_back(kit::icon_canvas(kit::IconKind::Star, star.on ? 1 : 0, p.primary, compact ? 28 : 34));
        b.padding = kit::Padding::all(compact ? 3 : 4);
        b.style = style::plain_button();
        b.on_press = std::move(star.message);
        stars.push_back({std::move(b)});
    }
    if (named && compact) {
        std::vector<Element> line;
        line.push_back(kit::text(p, isolated(recap.technicians[i].name), 15, p.text, FontFace::Bold));
        line.push_back(reading_row(p, std::move(stars), 4));
        parts.push_back(reading_row(p, std::move(line), 10));
    } else {
        parts.push_back(boxed(reading_row(p, std::move(stars), 4), Length::fill(), Length::content(), {}, kit::Align::Centre,
                              kit::Align::Start));
    }
    kit::Input comment;
    comment.value = rating.comment;
    comment.placeholder = tr(p, "rateComment");
    comment.size = 14;
    comment.padding = kit::Padding::sides(10, 12);
    comment.align_end = p.rtl;
    comment.value_colour = p.text;
    comment.placeholder_colour = p.text_muted;
    comment.selection = canvas::with_alpha(p.primary, 0.35f);
    comment.background = p.surface;
    comment.border = style::Border{p.border, 1, 12};
    comment.on_change = [i](std::string text) -> UiMessage { return msg::SetRatingComment{std::move(text), i}; };
    comment.key = "rating-comment-" + std::to_string(i);
    parts.push_back({std::move(comment)});
    const std::size_t count = unicode::decode_lossy(rating.comment).size();
    if (count >= counter_from) {
        parts.push_back(kit::text(p, std::to_string(count) + " / " + std::to_string(comment_bound), 12, p.text_muted,
                                  FontFace::Regular));
    }
    return column_of(std::move(parts), compact ? 6 : 10);
}

}  // namespace

Element recap_view(const UiState& state, const Palette& p) {
    if (!state.recap) return column_of({}, 0);
    const Recap& recap = *state.recap;
    // The summary: a card as designed; where the window is short its lines scroll without the
    // card's frame, which the short band could not show whole.
    const auto summary = [&](bool framed) {
        // The heading is read with its first row, each row's caption with its value.
        std::vector<Element> headed;
        headed.push_back(kit::text(p, tr(p, "recap"), 13, p.text_muted, FontFace::Bold));
        headed.push_back(recap_row(p, "recapController", technicians_text(recap, p)));
        std::vector<Element> rows;
        rows.push_back(kept_whole(column_of(std::move(headed), 10)));
        rows.push_back(kit::divider(p));
        rows.push_back(recap_row(p, "recapPermissions", granted_text(recap, p)));
        Element content = column_of(std::move(rows), 10);
        return framed ? kit::card(p, 18, std::move(content)) : content;
    };
    const auto heading = [&] {
        std::vector<Element> parts;
        parts.push_back(kit::paragraph(p, tr(p, "sessionEnded"), 28, p.text, FontFace::Bold));
        parts.push_back(kit::paragraph(p, tr(p, "duration") + " · " + clock_text(recap.duration_s), 15, p.text_muted,
                                       FontFace::Regular));
        return parts;
    };
    std::vector<Element> designed;
    designed.push_back(vertical_gap(16));
    Element circle = boxed(kit::icon_canvas(kit::IconKind::Check, 0, canvas::white, 34), Length::fixed(64), Length::fixed(64),
                           {}, kit::Align::Centre, kit::Align::Centre, style::filled(p.success, 32));
    designed.push_back(boxed(std::move(circle), Length::fill(), Length::content(), {}, kit::Align::Centre, kit::Align::Start));
    for (Element& part : heading()) designed.push_back(std::move(part));
    designed.push_back(vertical_gap(4));
    designed.push_back(summary(true));
    if (auto banner = resume_banner(state, p)) designed.push_back(std::move(*banner));
    // The ratings are the screen's decision: where the window is short they stay above "done",
    // compact, and the rest scrolls from the heading on.
    std::vector<Element> body = heading();
    body.push_back(summary(false));
    if (auto banner = resume_banner(state, p)) body.push_back(std::move(*banner));
    std::vector<Element> rating, compact_rating;
    if (!recap.technicians.empty()) {
        designed.push_back(vertical_gap(6));
        designed.push_back(kit::paragraph(p, tr(p, "rateTitle"), 16, p.text, FontFace::Bold));
        compact_rating.push_back(kit::paragraph(p, tr(p, "rateTitle"), 16, p.text, FontFace::Bold));
        for (std::size_t i = 0; i < recap.technicians.size(); ++i) {
            designed.push_back(rating_block(recap, i, p, false));
            compact_rating.push_back(rating_block(recap, i, p, true));
        }
    }
    Element done = kit::primary_button(p, tr(p, "done"), kit::no_icon, 0, false, msg::FinishRecap{});
    return screen_holding(p, std::move(designed), std::move(body), std::move(compact_rating), std::move(done), 10, "recap");
}

}  // namespace zanur::ui
