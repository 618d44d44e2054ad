// The kit's appearances and the style functions that give them: each captures its colours when
// an element is built and is called by the renderer with the widget's status; none keeps state.
#pragma once

#include <functional>
#include <optional>

#include "app/ui/canvas/colour.hpp"

namespace zanur::ui::style {

using canvas::Colour;

struct Border {
    Colour colour{0, 0, 0, 0};
    float width = 0;
    float radius = 0;  // the same on all four corners
    bool operator==(const Border&) const = default;
};

struct ContainerAppearance {
    std::optional<Colour> text_colour;  // none: the content keeps its own colours
    std::optional<Colour> background;
    Border border;
    bool operator==(const ContainerAppearance&) const = default;
};

enum class ButtonStatus : unsigned char { Active, Hovered, Pressed, Disabled };

struct ButtonAppearance {
    std::optional<Colour> background;
    Colour text;
    Border border;
    bool operator==(const ButtonAppearance&) const = default;
};

using ContainerStyle = std::function<ContainerAppearance()>;
using ButtonStyle = std::function<ButtonAppearance(ButtonStatus)>;

ContainerStyle filled(Colour background, float radius);
ContainerStyle card(Colour background, Colour border);
ContainerStyle bordered(Colour background, Colour border, float radius);
ContainerStyle soft_bordered(Colour background, Colour border);
ContainerStyle switch_track(Colour off, Colour on, bool is_on);
ContainerStyle selectable_box(Colour background, Colour border, Colour selected_colour, bool selected, float radius);
ContainerStyle dot(Colour colour, float size);

ButtonStyle filled_button(Colour disabled_background, Colour disabled_text, Colour background, Colour text, float radius);
ButtonStyle outline_button(Colour background, Colour hover_background, Colour text, Colour border);
ButtonStyle tinted_button(Colour background, float radius);
ButtonStyle plain_button();
ButtonStyle title_bar_button(bool is_close);

}  // namespace zanur::ui::style
