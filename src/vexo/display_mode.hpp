// Choosing one of a screen's display modes for a controller's resolution request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "vexo/display_msg.hpp"

namespace zanur::vexo::display_mode {

// One mode of a screen as the platform's display-mode control reports it.
struct DisplayMode {
    double refresh_hz = 0;   // 0 for the hardware default rate
    std::uint32_t width = 0, height = 0;
    std::uint32_t pixel_width = 0, pixel_height = 0;
    bool hidpi = false;
    bool current = false;   // the mode the screen shows now
    friend bool operator==(const DisplayMode&, const DisplayMode&) = default;
};

// "fit": the largest mode inside the request (else the smallest mode); "nearest": the
// closest mode of about the same shape (else of any shape), preferring one that fits.
// Ties go to the current mode's density, then to the higher refresh rate, then list order.
std::optional<DisplayMode> choose_mode(std::span<const DisplayMode> modes, std::uint32_t width, std::uint32_t height,
                                       display_msg::DisplayMatch match);

}  // namespace zanur::vexo::display_mode
