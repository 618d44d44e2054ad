// View building blocks the screens share beside the widget kit: the screen frame with its
// scrolling body and fixed footer, the scroll area, the mirrored row, the wordmark, the square
// icon button, the divider and the label-over-value blocks (each shown whole or not at all where an
// edge falls).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/palette.hpp"

namespace zanur::ui::kit {

// A label colour and a value colour.
struct ColourPair {
    Colour label;
    Colour value;
};

Element screen_frame(const Palette& palette, Element body, Element footer);
// A screen frame for a short window that holds a screen's decisions in view: the body scrolls
// (and may give way entirely), the held part stands whole between it and the footer.
Element screen_frame_holding(const Palette& palette, Element body, Element held, Element footer);
Element scroll_area(const Palette& palette, Element content);
Element mirrored_row(const Palette& palette, std::vector<Element> children);
Element wordmark(const Palette& palette);
Element icon_button(const Palette& palette, IconKind kind, std::uint8_t variant, std::optional<UiMessage> message);
Element divider(const Palette& palette);
Element labelled_value(ColourPair colours, const Palette& palette, std::string label, std::string value, float value_size,
                       float box_height);
Element labelled_text(ColourPair colours, const Palette& palette, std::string label, std::string value);

}  // namespace zanur::ui::kit
