// Choosing one of a screen's display modes for a controller's resolution request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "vexo/messages/display_msg.hpp"

namespace zanur::vexo::messages::display_mode {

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
// The same choice as a position in the list.
std::optional<std::size_t> choose_mode_index(std::span<const DisplayMode> modes, std::uint32_t width,
                                             std::uint32_t height, display_msg::DisplayMatch match);

// The same choice over the platform's own mode records (any type with these fields), so
// that the display worker can pass the list it got without converting it by hand.
template <class Mode>
    requires requires(const Mode& m) {
        m.refresh_hz; m.width; m.height; m.pixel_width; m.pixel_height; m.hidpi; m.current;
    }
std::optional<Mode> choose_mode_of(std::span<const Mode> modes, std::uint32_t width, std::uint32_t height,
                                   display_msg::DisplayMatch match) {
    std::vector<DisplayMode> plain;
    plain.reserve(modes.size());
    for (const Mode& m : modes)
        plain.push_back(DisplayMode{m.refresh_hz, m.width, m.height, m.pixel_width, m.pixel_height, m.hidpi, m.current});
    const auto index = choose_mode_index(plain, width, height, match);
    if (!index) return std::nullopt;
    return modes[*index];
}

}  // namespace zanur::vexo::messages::display_mode
