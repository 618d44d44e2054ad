// The kit's builders for the recurring controls: texts, cards, buttons, chips, switches, check
// boxes, badges and the window background. Views call these instead of setting colours, radii or
// control heights of their own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/palette.hpp"

namespace zanur::ui::kit {

Element text(const Palette& palette, std::string content, float size, Colour colour, FontFace font);
Element paragraph(const Palette& palette, std::string content, float size, Colour colour, FontFace font);
Element badge(std::string content, Colour text_colour, Colour background, FontFace font);
Element card(const Palette& palette, float padding, Element content);
Element screen(const Palette& palette, Element content);
Element dot(float diameter, Colour colour);
// `icon` is an IconKind value or no_icon.
Element primary_button(const Palette& palette, std::string label, std::uint8_t icon, std::uint8_t icon_variant,
                       bool danger, std::optional<UiMessage> message);
Element secondary_button(const Palette& palette, std::string label, std::optional<UiMessage> message);
Element chip(const Palette& palette, std::string_view label, bool selected, Length width, UiMessage message);
Element toggle_row(const Palette& palette, bool on, std::string label, UiMessage message);
Element checkbox_row(const Palette& palette, bool checked, std::string label, UiMessage message);

// Draws the control that sends `held` (a button, or an area that takes presses) as the kit draws a
// control not yet pressable, as Accept is during its count-down: a press there is held back (a
// control that came under the resting pointer), and the person sees that it is. Its press stays.
void show_held(Element& root, const UiMessage& held, const Palette& palette);

// Small constructors the builders and the views share.
Element space(Length width, Length height);
Element container(Element content);
Element icon_canvas(IconKind kind, std::uint8_t variant, Colour colour, float side);

}  // namespace zanur::ui::kit
