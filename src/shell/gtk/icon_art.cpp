/*
 * Draws the application icon with cairo and can render it into a new image surface. draw_app_icon
 * scales the context once, so every helper below works in fractions of the icon's side. photo_card
 * draws in whatever matrix its caller has set up. Each save/restore pair keeps one part's
 * transform or clip from leaking into the next part. app_icon_surface only wraps draw_app_icon
 * with a surface and a context.
 */
#include "gtk/icon_art.hpp"

#include <cmath>

namespace fennow::shell {

namespace {

// Traces a closed rounded-rectangle sub-path from the top-right corner round to the top-left. Each
// cairo_arc adds a straight line from the previous point, so the four arcs also give the four
// edges. new_sub_path keeps the first arc from joining an earlier path.
void rounded_rectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
  const double degrees = M_PI / 180.0;
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + width - radius, y + radius, radius, -90 * degrees, 0);
  cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, 90 * degrees);
  cairo_arc(cr, x + radius, y + height - radius, radius, 90 * degrees, 180 * degrees);
  cairo_arc(cr, x + radius, y + radius, radius, 180 * degrees, 270 * degrees);
  cairo_close_path(cr);
}

// A mountain standing on the card's lower edge (y 0.74): left foot, peak, right foot, colour.
void mountain(cairo_t* cr, double left, double peak_x, double peak_y, double right, double r, double g, double b) {
  cairo_move_to(cr, left, 0.74);
  cairo_line_to(cr, peak_x, peak_y);
  cairo_line_to(cr, right, 0.74);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, r, g, b);
  cairo_fill(cr);
}

// One photo card of unit size 1 × 0.78, with a sun and two mountains, drawn in the current matrix.
void photo_card(cairo_t* cr, double shade) {
  rounded_rectangle(cr, 0, 0, 1.0, 0.78, 0.08);
  cairo_set_source_rgb(cr, shade, shade, shade);
  cairo_fill(cr);
  cairo_save(cr);
  // The frame fills the whole card in `shade`, and the picture is clipped to a rectangle inset by
  // 0.07. This keeps the sky paint and the mountains off the frame, and the restore drops the clip
  // again.
  rounded_rectangle(cr, 0.07, 0.07, 0.86, 0.64, 0.05);
  cairo_clip(cr);
  cairo_set_source_rgb(cr, 0.80, 0.93, 0.99);
  cairo_paint(cr);
  cairo_arc(cr, 0.70, 0.25, 0.09, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 1.0, 0.78, 0.22);
  cairo_fill(cr);
  mountain(cr, 0.02, 0.34, 0.34, 0.60, 0.18, 0.55, 0.42);
  mountain(cr, 0.40, 0.66, 0.46, 0.98, 0.11, 0.42, 0.33);
  cairo_restore(cr);
}

}  // namespace

void draw_app_icon(cairo_t* cr, double size) {
  cairo_save(cr);
  // From here on, coordinates are fractions of the side: with size 48, the badge centre at 0.72
  // lands at 34.56 pixels.
  cairo_scale(cr, size, size);

  rounded_rectangle(cr, 0.03, 0.03, 0.94, 0.94, 0.22);
  cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 1, 1);
  cairo_pattern_add_color_stop_rgb(gradient, 0, 0.12, 0.36, 0.90);
  cairo_pattern_add_color_stop_rgb(gradient, 1, 0.10, 0.80, 0.90);
  cairo_set_source(cr, gradient);
  cairo_fill(cr);
  // The context's source holds its own reference to the gradient, so the pattern can be destroyed
  // after the fill.
  cairo_pattern_destroy(gradient);

  // The back card tilted, the front card upright.
  cairo_save(cr);
  // The back card is drawn first so the front card covers it. It is moved to (0.24, 0.16), turned
  // by -0.16 radians and halved, so its 1 × 0.78 card spans about 0.5 × 0.39 of the icon.
  cairo_translate(cr, 0.24, 0.16);
  cairo_rotate(cr, -0.16);
  cairo_scale(cr, 0.50, 0.50);
  photo_card(cr, 0.86);
  cairo_restore(cr);
  cairo_save(cr);
  cairo_translate(cr, 0.18, 0.34);
  cairo_scale(cr, 0.52, 0.52);
  photo_card(cr, 1.0);
  cairo_restore(cr);

  // The badge with its arrow down and to the right.
  cairo_arc(cr, 0.72, 0.72, 0.19, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.06, 0.16, 0.38);
  // The preserved circle path is stroked again in white as the badge's outline.
  cairo_fill_preserve(cr);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_set_line_width(cr, 0.025);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 0.045);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_move_to(cr, 0.645, 0.645);
  cairo_line_to(cr, 0.80, 0.80);
  cairo_stroke(cr);
  cairo_move_to(cr, 0.81, 0.69);
  cairo_line_to(cr, 0.81, 0.81);
  cairo_line_to(cr, 0.69, 0.81);
  cairo_stroke(cr);

  cairo_restore(cr);
}

cairo_surface_t* app_icon_surface(int size) {
  // The size is given in pixels, and the caller owns the surface; the drawing context is needed
  // only for the drawing.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(surface);
  draw_app_icon(cr, size);
  cairo_destroy(cr);
  return surface;
}

}  // namespace fennow::shell
