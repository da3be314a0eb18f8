#pragma once
// The one top-level window holding the page's web view: built once, then reached by the command
// bodies through MainWindow and by the other GTK parts through its window and view.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>

#include "app_config.hpp"
#include "desktop.hpp"

namespace fennow::shell {

class GtkMainWindow final : public MainWindow {
 public:
  // Puts `view` in a new window dressed as `look` says, shown only by show(). When the window is
  // destroyed, `closing` runs first, then the window is forgotten and the main loop told to quit.
  void build(WebKitWebView* view, const WindowSettings& look, std::function<void()> closing);
  // Shows the window and gives the view the keyboard.
  void show();
  // Destroys the window when there is one; the page asking to close does the same.
  void close();

  [[nodiscard]] GtkWindow* window() const { return window_; }
  [[nodiscard]] WebKitWebView* view() const { return view_; }

  bool exists() const override { return window_ != nullptr; }
  Status center() override;
  Status set_zoom(double factor) override;
  void unminimize() override;
  void focus() override;

 private:
  static void on_view_close(WebKitWebView*, gpointer data);
  static void on_destroyed(GtkWidget*, gpointer data);

  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::function<void()> closing_;
};

}  // namespace fennow::shell
