#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/options.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

using kit::FontFace;
using kit::Length;

constexpr std::array<access::Permission, 4> default_candidates{access::Permission::Files, access::Permission::Clipboard, access::Permission::Ai,
                                                       access::Permission::Exec};

Element section_label(const Palette& p, std::string_view key) {
    return kit::text(p, tr(p, key), 13, p.text_muted, FontFace::Bold);
}

Element hint(const Palette& p, std::string text) {
    return kit::text(p, std::move(text), 12.5f, p.text_muted, FontFace::Regular);
}

Element gap() { return vertical_gap(4); }

// Chips cut into rows of `per_row`, the last row completed with fill spaces.
Element chip_grid(const Palette& p, std::vector<Element> chips, std::size_t per_row) {
    std::vector<Element> rows;
    for (std::size_t i = 0; i < chips.size(); i += per_row) {
        std::vector<Element> row;
        for (std::size_t j = i; j < i + per_row; ++j) {
            row.push_back(j < chips.size() ? std::move(chips[j]) : kit::space(Length::fill(), Length::shrink()));
        }
        rows.push_back(reading_row(p, std::move(row), 8));
    }
    return column_of(std::move(rows), 8);
}

Element radio_option(const Palette& p, Choice choice) {
    Element mark = boxed(choice.on ? kit::dot(10, p.on_primary) : nothing(), Length::fixed(20), Length::fixed(20), {},
                         kit::Align::Centre, kit::Align::Centre,
                         style::selectable_box(p.surface, p.text_muted, p.primary, choice.on, 10));
    std::vector<Element> row;
    row.push_back(std::move(mark));
    row.push_back(kit::text(p, std::move(choice.label), 14.5f, p.text, FontFace::Regular));
    kit::Button b;
    b.content.push_back(reading_row(p, std::move(row), 12));
    b.width = Length::fill();
    b.padding = kit::Padding::sides(8, 12);
    b.style = style::plain_button();
    b.on_press = std::move(choice.message);
    return {std::move(b)};
}

Element trusted_block(const UiState& state, const Palette& p, const app::TrustedRow& row) {
    std::vector<Element> identity;
    identity.push_back(kit::text(p, isolated(row.name), 14.5f, p.text, FontFace::Bold));
    identity.push_back(hint(p, tr_with(p, "trustedSince", "date", row.date)));
    kit::Button link;
    link.content.push_back(plain_text(tr(p, "revoke"), 13.5f, p.danger, FontFace::Bold));
    link.padding = kit::Padding::sides(6, 8);
    link.style = style::plain_button();
    link.on_press = msg::AskRevokeTrusted{row.id};
    std::vector<Element> line;
    line.push_back(boxed(column_of(std::move(identity), 2), Length::fill(), Length::content(), {}, kit::Align::Start,
                         kit::Align::Start));
    line.push_back({std::move(link)});
    Element head = reading_row(p, std::move(line), 8);
    if (!state.revoke_candidate || *state.revoke_candidate != row.id) return head;

    kit::Button confirm;
    confirm.content.push_back(centred_in_fill(plain_text(tr(p, "revoke"), 15, canvas::white, FontFace::Bold)));
    confirm.width = Length::fill();
    confirm.height = Length::fixed(46);
    confirm.style = style::tinted_button(p.danger_strong, 14);
    confirm.on_press = msg::ConfirmRevokeTrusted{};
    std::vector<Element> buttons;
    buttons.push_back(kit::secondary_button(p, tr(p, "cancel"), msg::CancelRevokeTrusted{}));
    buttons.push_back({std::move(confirm)});
    std::vector<Element> confirmation;
    confirmation.push_back(kit::text(p, tr(p, "revokeTitle"), 14.5f, p.text, FontFace::Bold));
    confirmation.push_back(kit::text(p, tr_with(p, "revokeBody", "name", isolated(row.name)), 13.5f, p.text_muted,
                                     FontFace::Regular));
    confirmation.push_back(reading_row(p, std::move(buttons), 10));
    std::vector<Element> block;
    block.push_back(std::move(head));
    block.push_back(column_of(std::move(confirmation), 8));
    return column_of(std::move(block), 10);
}

Element padded_card(const Palette& p, float padding, Element content) { return kit::card(p, padding, std::move(content)); }

constexpr std::array<std::pair<SettingsSection, std::string_view>, 5> settings_sections{{
    {SettingsSection::General, "settings.general"},
    {SettingsSection::Access, "settings.access"},
    {SettingsSection::Password, "settings.password"},
    {SettingsSection::Trusted, "settings.trusted"},
    {SettingsSection::Service, "settings.service"},
}};

// The sections the panel offers now: the remembered controllers while there are some, the
// service while it is offered.
bool offered(const UiState& state, SettingsSection section) {
    if (section == SettingsSection::Trusted) return !state.trusted_controllers.empty();
    if (section == SettingsSection::Service) return state.service_state != ServiceState::NotOffered;
    return true;
}

// The language chosen, in one row that opens the list of languages under it.
Element language_row(const UiState& state, const Palette& p) {
    std::string chosen(native_language_names[state.language < language_count ? state.language : 2]);
    if (state.language_follows_system) chosen = tr(p, "langSystem") + " · " + chosen;
    std::vector<Element> row;
    row.push_back(kit::text(p, tr(p, "language"), 14.5f, p.text, FontFace::Regular));
    row.push_back(plain_text(std::move(chosen), 14.5f, p.text, FontFace::Bold));
    row.push_back(kit::icon_canvas(kit::IconKind::Chevron, p.rtl ? 1 : 0, p.text_muted, 14));
    kit::Button b;
    b.content.push_back(reading_row(p, std::move(row), 10));
    b.width = Length::fill();
    b.padding = kit::Padding::sides(10, 14);
    b.style = state.language_list_open ? style::outline_button(p.neutral, p.neutral, p.text, p.border)
                                       : style::outline_button(p.surface, p.neutral, p.text, p.border);
    b.on_press = msg::ToggleLanguageList{};
    return {std::move(b)};
}

// While the list of languages is open it takes the section's room: theme and the copied password
// come back once a language is chosen.
void general_section(const UiState& state, const Palette& p, std::vector<Element>& body) {
    body.push_back(language_row(state, p));
    if (state.language_list_open) {
        std::vector<Element> chips;
        chips.push_back(kit::chip(p, tr(p, "langSystem"), state.language_follows_system, Length::fill(), msg::UseSystemLanguage{}));
        std::array<Language, language_count> all_languages{};
        for (Language l = 0; l < language_count; ++l) all_languages[l] = l;
        for (Choice& c : language_chips(all_languages, state)) chips.push_back(kit::chip(p, c.label, c.on, Length::fill(), c.message));
        body.push_back(chip_grid(p, std::move(chips), 3));
        return;
    }
    body.push_back(gap());
    body.push_back(section_label(p, "theme"));
    std::vector<Element> themes;
    for (Choice& c : theme_chips(state)) themes.push_back(kit::chip(p, c.label, c.on, Length::fill(), c.message));
    body.push_back(reading_row(p, std::move(themes), 8));
    body.push_back(gap());
    body.push_back(boxed(kit::toggle_row(p, state.mask_copied, tr(p, "maskCopied"), msg::SetMaskCopied{!state.mask_copied}),
                         Length::fill(), Length::content(), kit::Padding::all(4), kit::Align::Start, kit::Align::Start,
                         style::card(p.surface, p.border)));
}

void access_section(const UiState& state, const Palette& p, std::vector<Element>& body) {
    body.push_back(section_label(p, "accessTitle"));
    std::vector<Element> approval;
    approval.push_back(kit::toggle_row(p, state.require_approval, tr(p, "requireApproval"),
                                       msg::SetRequireApproval{!state.require_approval}));
    approval.push_back(hint(p, tr(p, "requireApprovalHint")));
    body.push_back(padded_card(p, 10, column_of(std::move(approval), 6)));
    body.push_back(hint(p, tr(p, "defaultPermissionsHint")));
    std::vector<Element> defaults;
    for (Choice& c : default_permission_toggles(visible_permissions(default_candidates, state.allow_exec), state)) {
        defaults.push_back(kit::toggle_row(p, c.on, std::move(c.label), std::move(c.message)));
    }
    body.push_back(padded_card(p, 4, column_of(std::move(defaults), 0)));
    std::vector<Element> exec;
    exec.push_back(kit::toggle_row(p, state.allow_exec, tr(p, "allowExec"), msg::SetAllowExec{!state.allow_exec}));
    exec.push_back(hint(p, tr(p, "allowExecHint")));
    body.push_back(padded_card(p, 10, column_of(std::move(exec), 6)));
}

// The password's lifetime, as the host renews it.
void password_section(const UiState& state, const Palette& p, std::vector<Element>& body) {
    body.push_back(section_label(p, "pwLifetime"));
    body.push_back(hint(p, tr(p, "pwLifetimeHint")));
    std::vector<Element> lifetimes;
    for (Choice& c : lifetime_choices(state)) lifetimes.push_back(radio_option(p, std::move(c)));
    body.push_back(padded_card(p, 10, column_of(std::move(lifetimes), 0)));
}

// The controllers that connect without a password.
void trusted_section(const UiState& state, const Palette& p, std::vector<Element>& body) {
    body.push_back(section_label(p, "trustedTitle"));
    body.push_back(hint(p, tr(p, "trustedHint")));
    std::vector<Element> blocks;
    for (const auto& row : state.trusted_controllers) {
        if (!blocks.empty()) blocks.push_back(kit::divider(p));
        blocks.push_back(trusted_block(state, p, row));
    }
    body.push_back(padded_card(p, 16, column_of(std::move(blocks), 10)));
}

void service_section(const UiState& state, const Palette& p, std::vector<Element>& body) {
    body.push_back(section_label(p, "svcTitle"));
    std::vector<Element> service;
    service.push_back(hint(p, tr(p, "svcHint")));
    if (state.service_state == ServiceState::SetupFailed) {
        service.push_back(kit::text(p, tr(p, "svcFailed"), 12.5f, p.danger, FontFace::Regular));
    }
    service.push_back(kit::secondary_button(p, tr(p, "svcEnable"),
                                            state.service_state == ServiceState::SetupRunning
                                                ? std::nullopt
                                                : std::optional<UiMessage>(msg::EnableService{})));
    body.push_back(padded_card(p, 10, column_of(std::move(service), 10)));
}

}  // namespace

Element settings_panel(const UiState& state, const Palette& p) {
    std::vector<Element> header;
    header.push_back(named(kit::icon_button(p, kit::IconKind::Arrow, p.rtl ? 1 : 0, msg::CloseSettings{}), tr(p, "back")));
    header.push_back(kit::text(p, tr(p, "settings"), 20, p.text, FontFace::Bold));
    Element head = boxed(reading_row(p, std::move(header), 10), Length::fill(), Length::fixed(60), {0, 14, 0, 14},
                         kit::Align::Start, kit::Align::Centre);

    // One section at a time, chosen by its tab, so that all of it is within two wheel steps in a
    // short window.
    const SettingsSection section = offered(state, state.settings_section) ? state.settings_section : SettingsSection::General;
    std::vector<Element> tabs;
    for (const auto& [which, key] : settings_sections) {
        if (offered(state, which))
            tabs.push_back(kit::chip(p, tr(p, key), which == section, Length::fill(), msg::ShowSettingsSection{which}));
    }

    std::vector<Element> body;
    switch (section) {
    case SettingsSection::General: general_section(state, p, body); break;
    case SettingsSection::Access: access_section(state, p, body); break;
    case SettingsSection::Password: password_section(state, p, body); break;
    case SettingsSection::Trusted: trusted_section(state, p, body); break;
    case SettingsSection::Service: service_section(state, p, body); break;
    }
    std::vector<Element> panel;
    panel.push_back(std::move(head));
    Element area = reach_area(p, std::move(body), 10, "settings", true);
    // The tabs end where the section's lines end, short of the scroller's lane.
    const auto& scroll = std::get<kit::Scroll>(area.node);
    panel.push_back(boxed(sharing_a_line(p, std::move(tabs), 8), Length::fill(), Length::content(),
                          {0, 32 + scroll.bar_width + scroll.bar_margin, 6, 32}, kit::Align::Start, kit::Align::Start));
    panel.push_back(boxed(std::move(area), Length::fill(), Length::fill(), kit::Padding::sides(4, 32), kit::Align::Start,
                          kit::Align::Start));
    return column_of(std::move(panel), 0);
}

}  // namespace zanur::ui
