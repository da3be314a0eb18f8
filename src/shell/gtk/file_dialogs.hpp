#pragma once
// The open dialog the page asks for: one at a time, over the main window, answered when it closes.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "bridge.hpp"
#include "gtk/gtk_handles.hpp"
#include "gtk/main_window.hpp"

namespace fennow::shell {

class GtkDialogs final : public DialogService {
 public:
  explicit GtkDialogs(const GtkMainWindow& window) : window_(window) {}
  ~GtkDialogs() override;

  void open(const DialogRequest& request, Reply reply) override;

 private:
  struct Lookup;

  static void on_output_folder(GObject* view, GAsyncResult* result, gpointer data);
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);

  const GtkMainWindow& window_;
  std::unique_ptr<Reply> pending_;
  GObjectPtr<GtkFileChooserNative> chooser_;
  bool multiple_ = false;
  Lookup* lookup_ = nullptr;  // the page's output folder asked for, not yet answered
};

}  // namespace fennow::shell
