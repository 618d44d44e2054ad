#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

namespace {

constexpr float title_button_width = 46;
constexpr kit::Colour wordmark_mark = canvas::rgb(0x0f1623);
constexpr kit::Colour wordmark_muted = canvas::rgb(0x9aa5b8);

bool gear_shown(const UiState& state) {
    const bool permissions_shown = state.permissions_open && state.screen_permission != 2;
    return state.screen == Screen::Home && !permissions_shown && !state.settings_open;
}

Element title_bar(const UiState& state, const Palette& palette) {
    const bool gear = gear_shown(state);
    std::vector<Element> mark;
    mark.push_back({kit::Canvas{kit::Length::fixed(26), kit::Length::fixed(26), kit::Logo{palette.primary, wordmark_mark}}});
    mark.push_back(plain_text("Zanur", 16, canvas::white, kit::FontFace::Bold));
    mark.push_back(plain_text("Support", 13, wordmark_muted, kit::FontFace::Regular));
    Element wordmark = reading_row(palette, std::move(mark), 8);
    Element drag = boxed(std::move(wordmark), kit::Length::fill(), kit::Length::fill(), kit::Padding{0, 18, 0, 18},
                         palette.rtl ? kit::Align::End : kit::Align::Start, kit::Align::Centre);
    kit::MouseArea area;
    area.content.push_back(std::move(drag));
    area.on_press = msg::DragWindow{};

    std::vector<Element> parts;
    parts.push_back({std::move(area)});
    if (gear) parts.push_back(named(title_bar_button(TitleBarButtonKind::Settings, msg::OpenSettings{}, false), tr(palette, "settings")));
    parts.push_back(named(title_bar_button(TitleBarButtonKind::Minimise, msg::MinimizeWindow{}, false), tr(palette, "minimize")));
    parts.push_back(named(title_bar_button(TitleBarButtonKind::Close, msg::CloseWindow{}, true), tr(palette, "close")));
    if (palette.rtl) std::reverse(parts.begin(), parts.end());
    Element row = boxed({kit::Row{std::move(parts), 0, kit::Align::Start}}, kit::Length::fill(), kit::Length::fill(), {},
                        kit::Align::Start, kit::Align::Start);

    // The backdrop and the row share the bar's area: the backdrop is drawn first, as the bar's
    // container background, and the row on top of it.
    const float reserve = gear ? 3 * title_button_width : 2 * title_button_width;
    kit::Canvas backdrop{kit::Length::fill(), kit::Length::fill(), kit::Backdrop{palette.primary, reserve, palette.rtl}};
    std::vector<Element> layers;
    layers.push_back({std::move(backdrop)});
    layers.push_back(std::move(row));
    return boxed({kit::Stack{std::move(layers)}}, kit::Length::fill(), kit::Length::fixed(title_bar_height), {},
                 kit::Align::Start, kit::Align::Start);
}

}  // namespace

bool window_is_dark(const UiState& state) {
    return state.theme == settings::ThemeMode::Dark ||
           (state.theme == settings::ThemeMode::System && state.system_dark);
}

Palette palette_of(const UiState& state) { return kit::palette_for(window_is_dark(state), state.language); }

WindowTheme window_theme(const UiState& state) {
    const bool dark = window_is_dark(state);
    const kit::Colour light_ink = canvas::rgb(0xf3f4f6), dark_ink = canvas::rgb(0x0f1623);
    return WindowTheme{"Zanur",
                       dark ? dark_ink : light_ink,
                       dark ? light_ink : dark_ink,
                       canvas::rgb(0xf5b335),
                       dark ? canvas::rgb(0x6fd9ae) : canvas::rgb(0x0b6a48),
                       canvas::rgb(0xf5b335),
                       canvas::rgb(0xc13333)};
}

Element title_bar_button(TitleBarButtonKind kind, UiMessage message, bool is_close) {
    Element symbol = kind == TitleBarButtonKind::Settings
                         ? kit::icon_canvas(kit::IconKind::Settings, 0, canvas::white, 16)
                         : Element{kit::Canvas{kit::Length::fixed(10), kit::Length::fixed(10),
                                               static_cast<kit::TitleGlyph>(static_cast<std::uint8_t>(kind))}};
    kit::Button b;
    b.content.push_back(centred_in_fill(std::move(symbol)));
    b.width = kit::Length::fixed(title_button_width);
    b.height = kit::Length::fill();
    b.style = style::title_bar_button(is_close);
    b.on_press = std::move(message);
    return {std::move(b)};
}

Element main_view(const UiState& state) {
    const Palette palette = palette_of(state);
    if (state.session && state.screen == Screen::Session && state.session->dock_mode) {
        return state.session->dock_collapsed ? dock_tab(state, palette) : docked_session_view(state, palette);
    }
    Element chosen = [&] {
        switch (state.screen) {
        case Screen::Home:
            if (state.permissions_open && state.screen_permission != 2) return permissions_view(state, palette);
            if (state.settings_open) return settings_panel(state, palette);
            return home_view(state, palette);
        case Screen::IncomingRequest: return incoming_request_view(state, palette);
        case Screen::Session: return session_view(state, palette);
        case Screen::Recap: return recap_view(state, palette);
        }
        return column_of({}, 0);
    }();
    Element framed = kit::screen(palette, std::move(chosen));
    if (!state.custom_title_bar) return framed;
    std::vector<Element> parts;
    parts.push_back(title_bar(state, palette));
    parts.push_back(std::move(framed));
    return column_of(std::move(parts), 0);
}

}  // namespace zanur::ui
