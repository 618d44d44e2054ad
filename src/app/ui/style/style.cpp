#include "app/ui/style/style.hpp"

namespace zanur::ui::style {

namespace {

// Hovered and pressed filled buttons show their background at this alpha.
constexpr float hover_alpha = 0.9f;
constexpr float switch_radius = 13;
constexpr float card_radius = 16;
constexpr float outline_radius = 14;
constexpr float soft_border_alpha = 0.55f;

}  // namespace

ContainerStyle filled(Colour background, float radius) {
    return [=] { return ContainerAppearance{std::nullopt, background, Border{{0, 0, 0, 0}, 0, radius}}; };
}

ContainerStyle card(Colour background, Colour border) {
    return [=] { return ContainerAppearance{std::nullopt, background, Border{border, 1, card_radius}}; };
}

ContainerStyle bordered(Colour background, Colour border, float radius) {
    return [=] { return ContainerAppearance{std::nullopt, background, Border{border, 1, radius}}; };
}

ContainerStyle soft_bordered(Colour background, Colour border) {
    return [=] {
        return ContainerAppearance{std::nullopt, background, Border{canvas::with_alpha(border, soft_border_alpha), 1, outline_radius}};
    };
}

ContainerStyle switch_track(Colour off, Colour on, bool is_on) {
    return [=] { return ContainerAppearance{std::nullopt, is_on ? on : off, Border{{0, 0, 0, 0}, 0, switch_radius}}; };
}

ContainerStyle selectable_box(Colour background, Colour border, Colour selected_colour, bool selected, float radius) {
    return [=] {
        return ContainerAppearance{std::nullopt, selected ? selected_colour : background,
                                   Border{selected ? selected_colour : border, 2, radius}};
    };
}

ContainerStyle dot(Colour colour, float size) {
    return [=] { return ContainerAppearance{std::nullopt, colour, Border{{0, 0, 0, 0}, 0, size / 2}}; };
}

ButtonStyle filled_button(Colour disabled_background, Colour disabled_text, Colour background, Colour text, float radius) {
    return [=](ButtonStatus status) {
        const Border none{{0, 0, 0, 0}, 0, radius};
        switch (status) {
        case ButtonStatus::Disabled: return ButtonAppearance{disabled_background, disabled_text, none};
        case ButtonStatus::Hovered:
        case ButtonStatus::Pressed: return ButtonAppearance{canvas::with_alpha(background, hover_alpha), text, none};
        case ButtonStatus::Active: break;
        }
        return ButtonAppearance{background, text, none};
    };
}

ButtonStyle outline_button(Colour background, Colour hover_background, Colour text, Colour border) {
    return [=](ButtonStatus status) {
        const bool lit = status == ButtonStatus::Hovered || status == ButtonStatus::Pressed;
        return ButtonAppearance{lit ? hover_background : background, text, Border{border, 1, outline_radius}};
    };
}

ButtonStyle tinted_button(Colour background, float radius) {
    return [=](ButtonStatus) { return ButtonAppearance{background, canvas::black, Border{{0, 0, 0, 0}, 0, radius}}; };
}

ButtonStyle plain_button() {
    return [](ButtonStatus) { return ButtonAppearance{std::nullopt, canvas::black, Border{}}; };
}

ButtonStyle title_bar_button(bool is_close) {
    return [=](ButtonStatus status) {
        std::optional<Colour> background;
        if (status == ButtonStatus::Hovered) background = is_close ? canvas::rgb(0xc42b1c) : canvas::with_alpha(canvas::white, 0.10f);
        if (status == ButtonStatus::Pressed) background = is_close ? canvas::rgb(0xb22a1e) : canvas::with_alpha(canvas::white, 0.06f);
        return ButtonAppearance{background, canvas::white, Border{}};
    };
}

}  // namespace zanur::ui::style
