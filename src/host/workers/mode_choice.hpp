// Choosing one of a screen's display modes for a controller's resolution request.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/display/modes.hpp"
#include "vexo/messages/display_msg.hpp"

namespace zanur::host::workers {

// "fit": the largest mode inside the request (else the smallest mode); "nearest": the
// closest mode of about the same shape (else of any shape), preferring one that fits.
// Ties go to the current mode's density, then to the higher refresh rate, then list order.
std::optional<zanur::display::DisplayMode> choose_mode(std::span<const zanur::display::DisplayMode> modes, std::uint32_t width,
                                                 std::uint32_t height, vexo::messages::display_msg::DisplayMatch match);
// The same choice as a position in the list.
std::optional<std::size_t> choose_mode_index(std::span<const zanur::display::DisplayMode> modes, std::uint32_t width,
                                             std::uint32_t height, vexo::messages::display_msg::DisplayMatch match);

}  // namespace zanur::host::workers
