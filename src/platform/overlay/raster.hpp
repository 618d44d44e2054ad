// Software rasterising of the overlay: the strokes of one screen into a stroke layer and the
// remote pointer over a copy of it, as premultiplied B, G, R, A pixels with analytic
// anti-aliasing, in device pixels, sizes multiplied by the screen's scale factor.
#pragma once

#include "platform/overlay/state.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zanur::overlay {

// width·height·4 bytes, all zero where no stroke covers; strokes are drawn in order, each over
// the result so far. Empty when the size cannot be held in memory.
std::vector<std::uint8_t> draw_strokes(std::span<const OverlayStroke> strokes, std::uint64_t width,
                                       std::uint64_t height, double scale);

// Draws the pointer centred at (x·width, y·height) in place; a buffer whose length is not
// width·height·4 is left as it is.
void draw_pointer(std::span<std::uint8_t> pixels, std::uint64_t width, std::uint64_t height, double scale, double x,
                  double y);

}  // namespace zanur::overlay
