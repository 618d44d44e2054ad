// Writes canvas geometry as an SVG document, so that an independent rasteriser can draw the same
// shapes the window draws and the two pictures can be compared.
#pragma once

#include <string>

#include "app/ui/canvas/geometry.hpp"

namespace zanur::ui::canvas {

// The document is `size` in user units and `pixel_scale` times that in pixels.
std::string to_svg(const Geometry& geometry, Size size, float pixel_scale = 1);

}  // namespace zanur::ui::canvas
