// Draws an element tree into an image, laid out with Qt's text shaping: for the gallery and the
// rendering tests (a QGuiApplication must exist, e.g. on the offscreen platform).
#pragma once

#include <QImage>

#include "app/ui/kit/element.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::qt {

// `scale` draws at that many device pixels per logical pixel.
QImage render_image(const kit::Element& root, kit::Size window, const kit::Pointer& pointer, float scale = 1);
// The same, of a tree already laid out (its root's bounds are the window).
QImage render_laid_out(const kit::Element& root, const kit::Node& layout, const kit::Pointer& pointer, float scale = 1);
// Canvas geometry alone, on a transparent image of `size` logical pixels.
QImage render_geometry(const canvas::Geometry& geometry, kit::Size size, float scale = 1);

}  // namespace zanur::ui::qt
