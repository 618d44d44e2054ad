// The simulated desktop's look: wallpaper, background colour, the eight visual effects and
// the font smoothing type, with unreadable values on request and a log of every change.
#pragma once

#include "platform/display/lighten.hpp"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zanur::sim {

struct SimDesktopLook {
    std::mutex lock;
    std::u16string wallpaper = u"C:\\Users\\léa\\Pictures\\lac.jpg";
    std::uint32_t colour = 0x00804020;
    display::Effects effects{1, 1, 1, 1, 1, 1, 1, 1};
    std::uint32_t smoothing = 2;  // coloured (ClearType-like) smoothing
    bool wallpaper_unreadable = false, effects_unreadable = false, smoothing_unreadable = false;
    std::vector<std::string> changes;  // "colour", "wallpaper", "effect 3", "smoothing" in order
};

std::unique_ptr<display::DesktopLook> new_desktop_look(std::shared_ptr<SimDesktopLook> look);

}  // namespace zanur::sim
