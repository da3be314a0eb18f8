/*
 * Builds the single top-level GTK window around the page's web view and carries out the window
 * commands on it. build must run before the other members, which use window_ and view_ as build
 * set them. A close request from the page and an outside close both end in on_destroyed. That
 * handler runs the closing callback, forgets the window and view, and quits the main loop.
 */
#include "gtk/main_window.hpp"

#include <cstdio>
#include <string>
#include <utility>

#include "callback_guard.hpp"
#include "gtk/gtk_handles.hpp"
#include "gtk/icon_art.hpp"

namespace fennow::shell {

namespace {

// Renders the icon at six sizes and hands all of them to GTK, which picks one for each place. A
// size whose pixbuf cannot be made is skipped.
void set_icons(GtkWindow* window) {
  GList* icons = nullptr;
  for (const int size : {16, 24, 32, 48, 64, 256}) {
    const CairoSurfacePtr surface(app_icon_surface(size));
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface.get(), 0, 0, size, size);
    if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
  }
  const GObjectList owned(icons);
  gtk_window_set_icon_list(window, icons);
}

void paint_window_background(GtkWidget* window, const WindowSettings& look) {
  // A byte-sized colour needs 37 characters here: for example, 30, 30, 46 gives "#1e1e2e".
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", look.background_red,
                look.background_green, look.background_blue);
  const GObjectPtr<GtkCssProvider> provider(gtk_css_provider_new());
  gtk_css_provider_load_from_data(provider.get(), css, -1, nullptr);
  // At application priority this rule ranks above the theme's own window background.
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

}  // namespace

void GtkMainWindow::build(WebKitWebView* view, const WindowSettings& look, std::function<void()> closing) {
  // Connected before the window exists. When the page asks to close, close() destroys the window,
  // which leads to on_destroyed.
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // The title is copied into a std::string to get a null-terminated C string.
  gtk_window_set_title(GTK_WINDOW(window), std::string(look.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), look.width, look.height);
  GdkGeometry limits{};
  limits.min_width = look.min_width;
  limits.min_height = look.min_height;
  // Only the minimum size is a hint here; the default size above is just the starting size.
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_icons(GTK_WINDOW(window));
  paint_window_background(window, look);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  closing_ = std::move(closing);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroyed), this);
  // From here until on_destroyed clears it, exists() answers true.
  window_ = GTK_WINDOW(window);
  view_ = view;
}

void GtkMainWindow::show() {
  gtk_widget_show_all(GTK_WIDGET(window_));
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void GtkMainWindow::close() {
  // After destruction window_ is null, so a second close does nothing.
  if (window_ != nullptr) gtk_widget_destroy(GTK_WIDGET(window_));
}

Status GtkMainWindow::center() {
  gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  return {};
}

Status GtkMainWindow::set_zoom(double factor) {
  webkit_web_view_set_zoom_level(view_, factor);
  return {};
}

void GtkMainWindow::unminimize() { gtk_window_deiconify(window_); }

void GtkMainWindow::focus() {
  // A hidden window stays hidden: presenting would show it.
  if (gtk_widget_get_visible(GTK_WIDGET(window_))) gtk_window_present_with_time(window_, GDK_CURRENT_TIME);
}

void GtkMainWindow::on_view_close(WebKitWebView*, gpointer data) { static_cast<GtkMainWindow*>(data)->close(); }

void GtkMainWindow::on_destroyed(GtkWidget*, gpointer data) {
  static CallbackSite site("closing the window");
  auto* self = static_cast<GtkMainWindow*>(data);
  (void)guarded(site, [self] {
    if (self->closing_) self->closing_();
  });
  // The widgets are being destroyed, so both pointers are cleared: exists() then answers false and
  // close() does nothing.
  self->window_ = nullptr;
  self->view_ = nullptr;
  gtk_main_quit();
}

}  // namespace fennow::shell
