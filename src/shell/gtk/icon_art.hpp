#pragma once
// The application icon, drawn with cairo at any size: a rounded square with a blue-to-cyan
// gradient, two stacked photo cards (a sun over mountains) and a dark-blue badge with a white
// arrow pointing down and to the right.

#include <cairo.h>

namespace fennow::shell {

// Draws the icon filling a size × size square at the origin of `cr`.
void draw_app_icon(cairo_t* cr, double size);

// A new ARGB32 surface of the icon; the caller destroys it.
[[nodiscard]] cairo_surface_t* app_icon_surface(int size);

}  // namespace fennow::shell
