#include <utility>

#include "app/ui/kit/blocks.hpp"
#include "app/ui/kit/widgets.hpp"
#include "app/ui/views/view_parts.hpp"
#include "app/ui/views/views.hpp"

namespace zanur::ui {

using kit::FontFace;

Element permission_card(const Palette& p, std::uint8_t screen, std::uint8_t accessibility, std::uint8_t kind,
                        std::string_view title_key, std::string_view hint_key) {
    const bool granted = (kind != 0 ? accessibility : screen) != 0;
    const auto which = static_cast<PlatformPermission>(kind);
    std::vector<Element> title;
    title.push_back(plain_text(tr(p, title_key), 16, p.text, FontFace::Bold));
    title.push_back(granted ? kit::badge(tr(p, "perm.granted"), p.success, p.success_soft, FontFace::Bold)
                            : kit::badge(tr(p, "perm.missing"), p.danger, p.danger_soft, FontFace::Bold));
    std::vector<Element> parts;
    parts.push_back(reading_row(p, std::move(title), 10));
    parts.push_back(kit::text(p, tr(p, hint_key), 13.5f, p.text_muted, FontFace::Regular));
    if (!granted) {
        kit::Button allow;
        allow.content.push_back(centred_in_fill(plain_text(tr(p, "perm.allow"), 15, p.on_primary, FontFace::Bold)));
        allow.width = kit::Length::fill();
        allow.height = kit::Length::fixed(46);
        allow.style = style::tinted_button(p.primary, 14);
        allow.on_press = msg::RequestPermission{which};
        std::vector<Element> buttons;
        buttons.push_back({std::move(allow)});
        buttons.push_back(kit::secondary_button(p, tr(p, "perm.openSettings"), msg::OpenPermissionSettings{which}));
        parts.push_back(reading_row(p, std::move(buttons), 10));
    }
    return kit::card(p, 18, kit::container(column_of(std::move(parts), 8)));
}

Element permissions_view(const UiState& state, const Palette& p) {
    if (state.screen_permission == 2) return column_of({}, 0);
    std::vector<Element> body;
    body.push_back(vertical_gap(12));
    std::vector<Element> lock;
    lock.push_back(kit::icon_canvas(kit::IconKind::Lock, 0, p.text, 30));
    body.push_back(kit::mirrored_row(p, std::move(lock)));
    body.push_back(kit::text(p, tr(p, "perm.title"), 26, p.text, FontFace::Bold));
    body.push_back(kit::text(p, tr(p, "perm.subtitle"), 14.5f, p.text_muted, FontFace::Regular));
    body.push_back(vertical_gap(4));
    body.push_back(permission_card(p, state.screen_permission, state.accessibility_permission, 0, "perm.screen",
                                   "perm.screenHint"));
    body.push_back(permission_card(p, state.screen_permission, state.accessibility_permission, 1, "perm.accessibility",
                                   "perm.accessibilityHint"));
    body.push_back(kit::secondary_button(p, tr(p, "perm.recheck"), msg::RecheckPermissions{}));
    const bool both = (state.screen_permission & state.accessibility_permission) != 0;
    Element bottom = both ? kit::primary_button(p, tr(p, "perm.continue"), kit::no_icon, 0, false, msg::ClosePermissions{})
                          : kit::secondary_button(p, tr(p, "perm.later"), msg::ClosePermissions{});
    return from_top(kit::screen_frame(p, column_of(std::move(body), 12), std::move(bottom)), "permissions");
}

}  // namespace zanur::ui
