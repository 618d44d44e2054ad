// The draw routines of the four canvas programs: each turns its record and the canvas size into
// the geometry of the whole canvas, rebuilt on every draw.
#pragma once

#include <span>

#include "app/ui/canvas/geometry.hpp"
#include "app/ui/kit/programs.hpp"

namespace zanur::ui::icon {

canvas::Geometry draw(const kit::Icon& icon, canvas::Size size);
// Moves to the first point, draws lines to the others and closes the figure when asked.
canvas::Path polyline(std::span<const canvas::Point> points, bool closed);
// The open shackle of the lock icon, on the 20 by 20 grid.
canvas::Path lock_shackle();

}  // namespace zanur::ui::icon

namespace zanur::ui::logo {

canvas::Geometry draw(const kit::Logo& logo, canvas::Size size);
canvas::Path screen();
canvas::Path stand();
canvas::Path sparkle();
canvas::Path pointer();

}  // namespace zanur::ui::logo

namespace zanur::ui::title_bar_glyph {

canvas::Geometry draw(kit::TitleGlyph glyph, canvas::Size size);

}  // namespace zanur::ui::title_bar_glyph

namespace zanur::ui::backdrop {

// The backdrop's ground colour, the same in both themes.
inline constexpr canvas::Colour ground = canvas::rgb(0x0f1623);

canvas::Geometry draw(const kit::Backdrop& backdrop, canvas::Size size);
canvas::Path panel_path(const kit::Backdrop& backdrop, canvas::Size size);
canvas::Path band_path(const kit::Backdrop& backdrop, canvas::Size size);

}  // namespace zanur::ui::backdrop
