// Palette: the fourteen theme colours, the interface language and its reading direction, built
// once per view pass and handed to every view and kit function.
#pragma once

#include "app/ui/canvas/colour.hpp"
#include "app/ui/language_index.hpp"

namespace zanur::ui::kit {

using canvas::Colour;

struct Palette {
    Colour background;
    Colour surface;
    Colour surface_alt;
    Colour neutral;
    Colour text;
    Colour text_muted;
    Colour border;
    Colour success_soft;
    Colour success;
    Colour primary;
    Colour on_primary;
    Colour danger;
    Colour danger_soft;
    Colour danger_strong;
    Language language = 0;
    bool rtl = false;
};

// Arabic, Urdu and Persian read right to left.
bool is_rtl(Language language);
Palette light_palette(Language language);
Palette dark_palette(Language language);
Palette palette_for(bool dark, Language language);

}  // namespace zanur::ui::kit
