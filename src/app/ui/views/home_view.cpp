#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/reducer.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"
#include "app/ui/window_form.hpp"
#include "logic/password/password.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;
using kit::IconKind;
using kit::Length;

// The home screen's two forms. The full one, as designed, wherever the window has its designed
// height; else the compact one: smaller type and spacing, the card first and the ID's status after
// the password, and the main button (with the update offer's row when one is offered) held above
// the footer, so that a short window (1366 × 768 at 150 %, 720 high with a panel, 1280 × 720 at
// 150 %) still shows the ID, the password, the main button and the update's buttons without
// scrolling.
struct HomeForm {
    bool compact = false;
    float header_gap = 16;
    float spacing = 16;
    float title_size = 28;
    float subtitle_size = 15;
    float card_padding = 20;
    float card_spacing = 12;
    float id_size = 38, id_box = 50;
    float password_size = 28, password_box = 42;
};
constexpr HomeForm full_form{};
constexpr HomeForm compact_form{true, 8, 10, 22, 13.5f, 14, 6, 30, 40, 24, 34};

Element home_header(const UiState& state, const Palette& p, const HomeForm& form) {
    if (state.custom_title_bar) return vertical_gap(form.header_gap);
    std::vector<Element> row;
    row.push_back(kit::wordmark(p));
    row.push_back(fill_width());
    row.push_back(named(kit::icon_button(p, IconKind::Settings, 0, msg::OpenSettings{}), tr(p, "settings")));
    return boxed(reading_row(p, std::move(row), 0), Length::fill(), Length::fixed(60), {0, 14, 0, 14}, kit::Align::Start,
                 kit::Align::Centre);
}

// What the update status says and offers.
struct UpdateNotice {
    std::string text;
    std::optional<std::string> failure;
    std::vector<Element> buttons;  // in reading order of the table, before mirroring
};

std::optional<UpdateNotice> update_notice(const UiState& state, const Palette& p) {
    UpdateNotice n;
    if (const auto* a = std::get_if<update::Available>(&state.update_state)) {
        n.text = tr_with(p, "update.available", "v", a->offer.version);
        n.buttons.push_back(banner_button(p, tr(p, "update.later"), false, msg::DismissUpdate{}));
        n.buttons.push_back(banner_button(p, tr(p, "update.install"), true, msg::InstallUpdate{}));
    } else if (const auto* d = std::get_if<update::Downloading>(&state.update_state)) {
        n.text = tr_with(p, "update.downloading", "p", std::to_string(d->percent));
        n.buttons.push_back(banner_button(p, tr(p, "cancel"), false, msg::CancelUpdate{}));
    } else if (std::holds_alternative<update::Ready>(state.update_state) ||
               std::holds_alternative<update::Restarting>(state.update_state)) {
        n.text = tr(p, "update.restarting");
    } else if (std::holds_alternative<update::Manual>(state.update_state)) {
        n.text = tr(p, "update.manual");
        n.buttons.push_back(banner_button(p, tr(p, "update.close"), false, msg::DismissUpdate{}));
    } else if (const auto* f = std::get_if<update::Failed>(&state.update_state)) {
        n.text = tr(p, "update.failed");
        n.failure = f->message;
        n.buttons.push_back(banner_button(p, tr(p, "update.close"), false, msg::DismissUpdate{}));
        n.buttons.push_back(banner_button(p, tr(p, "retry"), true, msg::InstallUpdate{}));
    } else {
        return std::nullopt;
    }
    return n;
}

Element update_heading(const Palette& p, std::string text) {
    std::vector<Element> head;
    head.push_back(kit::icon_canvas(IconKind::Refresh, 0, p.text, 18));
    head.push_back(kit::text(p, std::move(text), 14, p.text, FontFace::Bold));
    return reading_row(p, std::move(head), 10);
}

std::optional<Element> update_banner(const UiState& state, const Palette& p) {
    auto notice = update_notice(state, p);
    if (!notice) return std::nullopt;
    std::vector<Element> parts;
    parts.push_back(update_heading(p, std::move(notice->text)));
    if (notice->failure) parts.push_back(kit::text(p, std::move(*notice->failure), 12, p.text_muted, FontFace::Regular));
    if (!notice->buttons.empty()) {
        notice->buttons.insert(notice->buttons.begin(), fill_width());
        parts.push_back(reading_row(p, std::move(notice->buttons), 8));
    }
    return kit::card(p, 14, column_of(std::move(parts), 10));
}

// The update banner in one row, its buttons beside its text, for the compact form to hold in
// view; the failure's details stay in the banner of the full form.
std::optional<Element> update_row(const UiState& state, const Palette& p) {
    auto notice = update_notice(state, p);
    if (!notice) return std::nullopt;
    std::vector<Element> row;
    row.push_back(update_heading(p, std::move(notice->text)));
    for (Element& b : notice->buttons) row.push_back(std::move(b));
    return reading_row(p, std::move(row), 8);
}

// A copy icon: once pressed it shows for a moment that it copied.
Element copy_icon(const UiState& state, const Palette& p, CopyTarget target, std::string name, bool enabled) {
    const msg::Copy press{target};
    const bool copied = just_copied(state, press);
    return named(kit::icon_button(p, copied ? IconKind::Check : IconKind::Copy, 0,
                                  enabled ? std::optional<UiMessage>(press) : std::nullopt),
                 copied ? tr(p, "copied") : std::move(name));
}

// The session code's tab says that no code could be had.
bool code_refused_shown(const UiState& state) { return state.password_kind != 0 && state.temp_code_unavailable; }

Element code_refusal(const UiState& state, const Palette& p) {
    return kit::text(p, tr(p, code_refusal_key(state)), 13, p.danger, FontFace::Regular);
}

bool unreachable(const UiState& state) { return state.id_status == 2 || state.id_status >= 4; }

// Where the ID's status follows the card (`retry_in_card`), its Retry stands in the card beside
// the presence, so that it stays in view with the password whatever else the short window holds.
Element id_status_block(const UiState& state, const Palette& p, bool retry_in_card) {
    std::vector<Element> parts;
    const std::uint8_t s = state.id_status;
    if (s <= 1) parts.push_back(kit::text(p, tr(p, "idConnecting"), 13, p.text_muted, FontFace::Regular));
    else if (s == 3) parts.push_back(kit::text(p, tr(p, "idBusy"), 13, p.text_muted, FontFace::Regular));
    else {
        // Said once: under the code's button when asking for a code found the service unreachable.
        if (!code_refused_shown(state) || code_refusal_key(state) != std::string_view("idUnreachable"))
            parts.push_back(kit::text(p, tr(p, "idUnreachable"), 13, p.danger, FontFace::Regular));
        if (!retry_in_card) parts.push_back(kit::secondary_button(p, tr(p, "retry"), msg::RetryConnection{}));
    }
    if (parts.empty()) return nothing();
    return column_of(std::move(parts), 8);
}

// The hint speaks of the code shown: none before there is one.
std::optional<Element> session_code_hint(const UiState& state, const Palette& p) {
    if (state.password_kind == 0 || !state.temp_code) return std::nullopt;
    return kit::text(p, tr(p, "tempCodeHint"), 13, p.text_muted, FontFace::Regular);
}

// The compact form leaves the hint to follow the card, so that the code (or its button) comes
// first and the card fits the short window whole.
Element session_code_block(const UiState& state, const Palette& p, const HomeForm& form) {
    std::vector<Element> parts;
    if (auto hint = session_code_hint(state, p); hint && !form.compact) parts.push_back(std::move(*hint));
    if (!state.temp_code) {
        parts.push_back(kit::secondary_button(p, tr(p, "tempCodeGenerate"), msg::RequestTempCode{}));
        if (code_refused_shown(state)) parts.push_back(code_refusal(state, p));
        return column_of(std::move(parts), 10);
    }
    std::vector<Element> code;
    code.push_back(boxed(kit::text(p, state.temp_code->code, 32, p.text, FontFace::Bold), Length::fill(), Length::fixed(46),
                         {}, kit::Align::Start, kit::Align::Centre));
    code.push_back(kit::text(p, tr_with(p, "tempCodeValid", "t", minutes_text(temp_code_remaining(state))), 12.5f,
                             p.text_muted, FontFace::Regular));
    std::vector<Element> row;
    row.push_back(boxed(column_of(std::move(code), 2), Length::fill(), Length::content(), {}, kit::Align::Start,
                        kit::Align::Start));
    row.push_back(named(kit::icon_button(p, IconKind::Refresh, 0, msg::RequestTempCode{}), tr(p, "tempCodeNew")));
    row.push_back(copy_icon(state, p, CopyTarget::TempCode, tr(p, "tempCodeCopy"), true));
    row.push_back(named(kit::icon_button(p, IconKind::Stop, 0, msg::CancelTempCode{}), tr(p, "tempCodeCancel")));
    parts.push_back(reading_row(p, std::move(row), 8));
    if (code_refused_shown(state)) parts.push_back(code_refusal(state, p));
    return column_of(std::move(parts), 10);
}

bool has_id(const UiState& state) { return state.credentials && state.credentials->id != app::fx::unknown_id; }

// The ID the technician asks for, with its copy button; without one, the connection address that
// the local network reaches the host by, which its copy button then copies, or the ID's
// placeholder with nothing to copy.
Element id_row(const UiState& state, const Palette& p, const HomeForm& form) {
    const kit::ColourPair colours{p.text_muted, p.text};
    const auto* address = state.credentials && !has_id(state) && state.credentials->direct_address
                              ? &*state.credentials->direct_address
                              : nullptr;
    std::vector<Element> row;
    if (address) {
        row.push_back(kit::labelled_value(colours, p, tr(p, "directAddress"), *address, form.password_size, form.password_box));
    } else {
        row.push_back(kit::labelled_value(colours, p, tr(p, "yourId"),
                                          state.credentials ? state.credentials->id : std::string(app::fx::unknown_id),
                                          form.id_size, form.id_box));
    }
    const bool copyable = has_id(state) || address;
    row.push_back(copy_icon(state, p, CopyTarget::Id, tr(p, address ? "copyAddress" : "copyId"), copyable));
    return reading_row(p, std::move(row), 12);
}

bool id_status_shown(const UiState& state) { return !state.credentials || state.id_status != 0; }

// Whether the ID is ready for a technician to connect with.
Element readiness_pill(const UiState& state, const Palette& p) {
    const bool ready = state.id_status == 0;
    const kit::Colour badge_colour = ready ? p.success : p.text_muted;
    std::vector<Element> badge;
    badge.push_back(kit::dot(8, badge_colour));
    badge.push_back(kit::text(p, tr(p, ready ? "ready" : "noIdYet"), 13, badge_colour, FontFace::Bold));
    return boxed(reading_row(p, std::move(badge), 8), Length::fill(), Length::content(), {6, 12, 6, 12}, kit::Align::Start,
                 kit::Align::Start, style::filled(ready ? p.success_soft : p.surface_alt, 14));
}

// How long the password lasts, as the host renews it: a new one when a session ends, and when its
// lifetime runs out first.
std::string renewal_note(const UiState& state, const Palette& p) {
    switch (state.password_lifetime) {
    case settings::PasswordLifetime::FiveMinutes: return tr_with(p, "pwRenewal", "t", "5");
    case settings::PasswordLifetime::ThirtyMinutes: return tr_with(p, "pwRenewal", "t", "30");
    case settings::PasswordLifetime::PerLaunch: break;
    }
    return tr(p, "pwRenewalLaunch");
}

// The password with its renewal under it. Compact, the selected chip above names it.
Element password_row(const UiState& state, const Palette& p, const HomeForm& form) {
    std::string value = password::format_grouped(state.credentials ? state.credentials->password : "----");
    std::vector<Element> column;
    if (form.compact) {
        column.push_back(boxed(kit::text(p, std::move(value), form.password_size, p.text, FontFace::Bold), Length::fill(),
                               Length::fixed(form.password_box), {}, kit::Align::Start, kit::Align::Centre));
    } else {
        column.push_back(kit::labelled_value({p.text_muted, p.text}, p, tr(p, "tempPassword"), std::move(value), form.password_size,
                                             form.password_box));
    }
    column.push_back(kit::text(p, renewal_note(state, p), 12.5f, p.text_muted, FontFace::Regular));
    std::vector<Element> row;
    row.push_back(boxed(column_of(std::move(column), 2), Length::fill(), Length::content(), {}, kit::Align::Start, kit::Align::Start));
    row.push_back(named(kit::icon_button(p, IconKind::Refresh, 0, msg::NewPassword{}), tr(p, "newPassword")));
    row.push_back(copy_icon(state, p, CopyTarget::Password, tr(p, "copyPassword"), true));
    return reading_row(p, std::move(row), 8);
}

// The ID, the presence and the password or the code; the designed form holds the ID's status
// under the presence, the others leave it to follow the card (`status_after`), so that the card
// fits a short window whole.
Element credentials_card(const UiState& state, const Palette& p, const HomeForm& form, bool status_after) {
    std::vector<Element> parts;

    parts.push_back(id_row(state, p, form));

    const char* presence_key = state.presence == 0 ? "presence.online" : state.presence == 1 ? "presence.connecting" : "presence.offline";
    const kit::Colour presence_colour = state.presence == 0 ? p.success : state.presence == 1 ? p.text_muted : p.danger;
    std::vector<Element> presence;
    presence.push_back(kit::dot(8, presence_colour));
    presence.push_back(kit::text(p, tr(p, presence_key), 12.5f, p.text_muted, FontFace::Regular));
    if (status_after && unreachable(state)) presence.push_back(banner_button(p, tr(p, "retry"), false, msg::RetryConnection{}));
    parts.push_back(reading_row(p, std::move(presence), 8));

    if (id_status_shown(state) && !status_after) parts.push_back(id_status_block(state, p, false));
    parts.push_back(kit::divider(p));

    std::vector<Element> chips;
    chips.push_back(kit::chip(p, tr(p, "passwordKindTemp"), state.password_kind == 0, Length::shrink(),
                              msg::SetPasswordKind{0}));
    chips.push_back(kit::chip(p, tr(p, "passwordKindCode"), state.password_kind != 0, Length::shrink(),
                              msg::SetPasswordKind{1}));
    parts.push_back(reading_row(p, std::move(chips), 6));

    if (state.password_kind == 0) {
        parts.push_back(password_row(state, p, form));
    } else {
        parts.push_back(session_code_block(state, p, form));
    }
    // The compact form leaves the readiness pill to follow the card as well.
    if (!form.compact) parts.push_back(readiness_pill(state, p));
    return kit::card(p, form.card_padding, column_of(std::move(parts), form.card_spacing));
}

// Without an ID the label says what the button copies: the connection address when there is
// one, and the password; once pressed, what it copied.
std::string copy_both_label(const UiState& state, const Palette& p) {
    const bool copied = just_copied(state, msg::Copy{CopyTarget::IdAndPassword, true});
    const bool without_id = state.credentials && !has_id(state);
    const bool address = state.credentials && state.credentials->direct_address;
    if (copied && state.copied_without_id && state.credentials) {
        std::vector<std::string> what;
        if (address) what.push_back(tr(p, "directAddress"));
        what.push_back(tr(p, "tempPassword"));
        return tr(p, "copied") + " · " + listed(p, what);
    }
    if (copied) return tr(p, "copied");
    if (!without_id) return tr(p, "copyBoth");
    return tr(p, address ? "copyAddressAndPassword" : "copyPassword");
}

// The main button copies what its tab shows: the ID and the password, or the session code (none
// yet: nothing to copy).
Element main_copy_button(const UiState& state, const Palette& p) {
    const auto icon = static_cast<std::uint8_t>(IconKind::Copy);
    if (state.password_kind != 0) {
        const msg::Copy press{CopyTarget::TempCode, true};
        return kit::primary_button(p, tr(p, just_copied(state, press) ? "copied" : "tempCodeCopy"), icon, 0, false,
                                   state.temp_code ? std::optional<UiMessage>(press) : std::nullopt);
    }
    return kit::primary_button(p, copy_both_label(state, p), icon, 0, false, msg::Copy{CopyTarget::IdAndPassword, true});
}

// What the technician is given: the session code on its tab (nothing before there is one), else
// the ID, or offline the connection address the home shows in its place.
std::optional<Element> subtitle(const UiState& state, const Palette& p, const HomeForm& form) {
    const auto said = [&](const char* key) { return kit::text(p, tr(p, key), form.subtitle_size, p.text_muted, FontFace::Regular); };
    if (state.password_kind != 0) return state.temp_code ? std::optional(said("subtitleCode")) : std::nullopt;
    const bool address_shown = state.credentials && !has_id(state) && state.credentials->direct_address;
    return said(address_shown ? "subtitleAddress" : "subtitle");
}

Element scam_warning(const Palette& p) {
    std::vector<Element> warning;
    warning.push_back(kit::icon_canvas(IconKind::Alert, 0, p.text_muted, 16));
    warning.push_back(kit::text(p, tr(p, "scamWarning"), 12.5f, p.text_muted, FontFace::Regular));
    return reading_row(p, std::move(warning), 8, kit::Align::Start);
}

Element secure_line(const Palette& p) {
    std::vector<Element> secure;
    secure.push_back(kit::icon_canvas(IconKind::Lock, 0, p.text_muted, 16));
    secure.push_back(plain_text(tr(p, "e2ee"), 12.5f, p.text_muted, FontFace::Regular));
    return reading_row(p, std::move(secure), 8);
}

// The footer holds the warning not to share the code, so that it is in view with the password in
// every form, beside the link to the web site.
Element home_footer(const Palette& p) {
    std::vector<Element> link;
    link.push_back(kit::icon_canvas(IconKind::Globe, 0, p.text, 16));
    link.push_back(plain_text("Zanur", 14, p.text, FontFace::Bold));
    link.push_back(kit::icon_canvas(IconKind::Chevron, p.rtl ? 1 : 0, p.text, 14));
    kit::Button site;
    site.content.push_back(reading_row(p, std::move(link), 4));
    site.style = style::plain_button();
    site.on_press = msg::OpenWebsite{};
    std::vector<Element> row;
    row.push_back(scam_warning(p));
    row.push_back({std::move(site)});
    return boxed(reading_row(p, std::move(row), 16), Length::fill(), Length::content(), {8, 32, 8, 32}, kit::Align::Start,
                 kit::Align::Centre);
}

// The screen of a form: the header, the scrolling body, what is held in view above the footer,
// and the footer. A body that may give way keeps no least height.
Element home_screen(const UiState& state, const Palette& p, const HomeForm& form, std::vector<Element> body,
                    std::vector<Element> held) {
    Element area = kit::scroll_area(p, boxed(column_of(std::move(body), form.spacing), Length::fill(), Length::content(),
                                             {8, 32, 8, 32}, kit::Align::Start, kit::Align::Start));
    if (!held.empty()) std::get<kit::Scroll>(area.node).least_height = 0;
    std::vector<Element> parts;
    parts.push_back(home_header(state, p, form));
    parts.push_back(from_top(std::move(area), "home"));
    if (!held.empty()) {
        parts.push_back(boxed(column_of(std::move(held), 10), Length::fill(), Length::content(), {10, 32, 0, 32},
                              kit::Align::Start, kit::Align::Start));
    }
    parts.push_back(home_footer(p));
    return column_of(std::move(parts), 0);
}

// The full form as designed: the banners, then the content with the main button; where a short
// window cannot hold it all (offline, an update offered), the same with the main button held in
// view, the update offer in one row beside it and the ID's status after the card.
Element full_home(const UiState& state, const Palette& p) {
    const HomeForm& form = full_form;
    const auto body = [&](bool holding) {
        std::vector<Element> parts;
        // Where the body scrolls, the update offer is held in one row above the main button.
        if (auto banner = update_banner(state, p); banner && !holding) parts.push_back(std::move(*banner));
        if (auto resume = resume_banner(state, p)) parts.push_back(std::move(*resume));
        parts.push_back(kit::text(p, tr(p, "title"), form.title_size, p.text, FontFace::Bold));
        if (auto said = subtitle(state, p, form)) parts.push_back(std::move(*said));
        parts.push_back(vertical_gap(2));
        parts.push_back(credentials_card(state, p, form, holding));
        if (holding && id_status_shown(state)) parts.push_back(id_status_block(state, p, true));
        return parts;
    };
    std::vector<Element> designed = body(false);
    designed.push_back(main_copy_button(state, p));
    designed.push_back(secure_line(p));
    std::vector<Element> holding = body(true);
    holding.push_back(secure_line(p));
    std::vector<Element> held;
    if (auto update = update_row(state, p)) held.push_back(std::move(*update));
    held.push_back(main_copy_button(state, p));
    kit::FirstThatFits forms;
    forms.alternatives.push_back(home_screen(state, p, form, std::move(designed), {}));
    forms.alternatives.push_back(home_screen(state, p, form, std::move(holding), std::move(held)));
    return {std::move(forms)};
}

Element compact_home(const UiState& state, const Palette& p) {
    const HomeForm& form = compact_form;
    std::vector<Element> body;
    body.push_back(credentials_card(state, p, form, true));
    if (auto hint = session_code_hint(state, p)) body.push_back(std::move(*hint));
    if (id_status_shown(state)) body.push_back(id_status_block(state, p, true));
    body.push_back(readiness_pill(state, p));
    body.push_back(kit::text(p, tr(p, "title"), form.title_size, p.text, FontFace::Bold));
    if (auto said = subtitle(state, p, form)) body.push_back(std::move(*said));
    if (auto resume = resume_banner(state, p)) body.push_back(std::move(*resume));
    body.push_back(secure_line(p));
    std::vector<Element> held;
    if (auto update = update_row(state, p)) held.push_back(std::move(*update));
    held.push_back(main_copy_button(state, p));
    return home_screen(state, p, form, std::move(body), std::move(held));
}

}  // namespace

Element banner_button(const Palette& p, std::string label, bool primary, UiMessage message) {
    kit::Button b;
    b.content.push_back(plain_text(std::move(label), 14, primary ? p.on_primary : p.text, FontFace::Bold));
    b.padding = {8, 16, 8, 16};
    b.style = style::filled_button(p.neutral, p.text_muted, primary ? p.primary : p.neutral,
                                   primary ? p.on_primary : p.text, 10);
    b.on_press = std::move(message);
    return {std::move(b)};
}

std::optional<Element> resume_banner(const UiState& state, const Palette& p) {
    const auto offer = resume_offer(state);
    if (!offer) return std::nullopt;
    std::vector<Element> texts;
    texts.push_back(kit::text(p, tr_with(p, "resumePossible", "t", std::to_string(offer->seconds_left)), 14, p.text,
                              FontFace::Bold));
    texts.push_back(kit::text(p, isolated(offer->label), 12.5f, p.text_muted, FontFace::Regular));
    std::vector<Element> row;
    row.push_back(boxed(column_of(std::move(texts), 2), Length::fill(), Length::content(), {}, kit::Align::Start,
                        kit::Align::Start));
    kit::Element cancel = kit::secondary_button(p, tr(p, "cancel"), msg::DiscardResume{});
    std::get<kit::Button>(cancel.node).width = Length::shrink();
    std::get<kit::Button>(cancel.node).padding = {0, 16, 0, 16};
    row.push_back(std::move(cancel));
    return kit::card(p, 14, reading_row(p, std::move(row), 10));
}

Element home_view(const UiState& state, const Palette& p) {
    // The form follows the room, not what the home shows: the full form wherever the window has
    // its designed height (below the title bar when the window draws its own).
    const float designed_height = normal_window_size.height - (state.custom_title_bar ? title_bar_height : 0);
    kit::FirstThatFits forms;
    forms.alternatives.push_back(boxed(full_home(state, p), Length::fill(), Length::fixed(designed_height), {},
                                       kit::Align::Start, kit::Align::Start));
    forms.alternatives.push_back(compact_home(state, p));
    return {std::move(forms)};
}

}  // namespace zanur::ui
