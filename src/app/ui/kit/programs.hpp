// The records of the window's four canvas programs: line icons, the product mark, the title-bar
// glyphs and the backdrop behind the title bar. Their draw routines live in app/ui/canvas.
#pragma once

#include <cstdint>

#include "app/ui/canvas/colour.hpp"

namespace zanur::ui::kit {

using canvas::Colour;

enum class IconKind : std::uint8_t {
    Copy = 0,
    Chevron = 1,
    Arrow = 2,
    Alert = 3,
    Check = 4,
    Star = 5,
    Stop = 6,
    Pause = 7,
    Settings = 8,
    Lock = 9,
    Refresh = 10,
    Screen = 11,
    Send = 12,
    Globe = 13,
    Chat = 14,     // a speech bubble
    Dock = 15,     // a screen with a panel down its side
    Control = 16,  // a mouse pointer: 0 with control coming back to it, 1 with control leaving it
};
inline constexpr int icon_kind_count = 17;
// Passed where a control may carry an icon: no icon.
inline constexpr std::uint8_t no_icon = 255;

struct Icon {
    Colour colour;
    IconKind kind = IconKind::Copy;
    std::uint8_t variant = 0;  // direction or fill, for the kinds that have one; Pause's 1 is Play
};

struct Logo {
    Colour background;
    Colour mark;
};

enum class TitleGlyph : std::uint8_t { Nothing = 0, Minimise = 1, Close = 2 };

struct Backdrop {
    Colour accent;
    float reserve = 0;  // width kept clear at the far side
    bool mirrored = false;
};

}  // namespace zanur::ui::kit
