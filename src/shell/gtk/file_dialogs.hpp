#pragma once
// The open dialog the page asks for: one at a time, over the main window, answered when it closes.

#include <gtk/gtk.h>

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
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data);

  const GtkMainWindow& window_;
  std::unique_ptr<Reply> pending_;
  GObjectPtr<GtkFileChooserNative> chooser_;
  bool multiple_ = false;
};

}  // namespace fennow::shell
