// Draws a laid-out element tree and canvas geometry with QPainter: container and button
// appearances by status, shaped texts, canvas programs and scroll areas with their scroller.
#pragma once

#include <QPainter>

#include "app/ui/canvas/geometry.hpp"
#include "app/ui/kit/element.hpp"
#include "app/ui/kit/layout.hpp"
#include "app/ui/kit/pointer.hpp"

namespace zanur::ui::qt {

void paint_tree(QPainter& painter, const kit::Element& root, const kit::Node& layout, const kit::Pointer& pointer);
// Draws canvas geometry with its origin at the painter's current origin.
void paint_geometry(QPainter& painter, const canvas::Geometry& geometry);
canvas::Geometry program_geometry(const kit::CanvasProgram& program, canvas::Size size);

}  // namespace zanur::ui::qt
