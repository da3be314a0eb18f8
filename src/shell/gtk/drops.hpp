#pragma once
// File drops on the web view: taken from GTK, never seen by WebKit, and told to the page as
// "drag-drop" events ("over" once per drag, "leave", and "drop" with the local paths).

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "main_queue.hpp"

namespace fennow::shell {

// {"kind":…,"paths":[…]}
[[nodiscard]] std::string drag_event_payload(std::string_view kind, const std::vector<std::string>& paths);

class DropTarget {
 public:
  explicit DropTarget(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // Takes the drops on `view` (the web view) for this target.
  void intercept(GtkWidget* view);

 private:
  // Posts the event for the page; never throws into GTK.
  void send(std::string_view kind, const std::vector<std::string>& paths) noexcept;

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data);
  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data);

  std::shared_ptr<MainQueue> queue_;
  GdkDragContext* drag_ = nullptr;  // the drag last told to the page, compared only
};

}  // namespace fennow::shell
