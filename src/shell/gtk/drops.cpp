/*
 * Takes drags of URI lists away from the web view and reports them to the page through the main
 * queue as "drag-drop" JSON events. intercept registers the view as a destination with no default
 * handling and connects four handlers. Each handler stops its signal's emission, so the view's own
 * handling does not follow. Motion reports "over" once per drag context. Leave reports "leave". A
 * drop requests the uri-list data, and data-received turns it into local paths and reports "drop"
 * before finishing the drag. drag_ is cleared on leave and on receipt, so the next drag reports
 * "over" again.
 */
#include "gtk/drops.hpp"

#include "callback_guard.hpp"
#include "drop_paths.hpp"
#include "gtk/gtk_handles.hpp"
#include "json/json_writer.hpp"

namespace fennow::shell {

// For kind "leave" with no paths this gives {"kind":"leave","paths":[]}.
std::string drag_event_payload(std::string_view kind, const std::vector<std::string>& paths) {
  std::string out;
  json::JsonObjectWriter object(out);
  object.string("kind", kind);
  json::append_json_array(object.key("paths"), paths,
                          [](std::string& text, const std::string& path) { json::append_json_string(text, path); });
  object.finish();
  return out;
}

void DropTarget::intercept(GtkWidget* view) {
  // The only accepted target is "text/uri-list", with flags and info 0.
  static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
  // With no GTK_DEST_DEFAULT flags, GTK neither answers motion nor requests data; the handlers
  // below do both.
  gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), &uri_list, 1, GDK_ACTION_COPY);
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
}

void DropTarget::send(std::string_view kind, const std::vector<std::string>& paths) noexcept {
  static CallbackSite site("a drag event");
  // A drag event the page cannot get is lost; the drag itself goes on.
  (void)guarded(site, [&] { queue_->post(EventDelivery{"drag-drop", drag_event_payload(kind, paths)}); });
}

gboolean DropTarget::on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-motion");
  // Every motion is answered with a copy, since GTK gives no default status.
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (self->drag_ != context) {  // once per drag, not at every pointer move
    self->drag_ = context;
    self->send("over", {});
  }
  return TRUE;
}

void DropTarget::on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  auto* self = static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-leave");
  self->drag_ = nullptr;
  self->send("leave", {});
}

gboolean DropTarget::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  g_signal_stop_emission_by_name(widget, "drag-drop");
  // Only requests the data; the paths arrive later in on_drag_data_received. Returning TRUE claims
  // the drop.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void DropTarget::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint,
                                       GtkSelectionData* selection, guint, guint time, gpointer data) {
  static CallbackSite site("a drop");
  auto* self = static_cast<DropTarget*>(data);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  // Cleared outside the guarded block, so even if reading the paths fails, the next drag reports
  // "over".
  self->drag_ = nullptr;
  (void)guarded(site, [&] {
    std::vector<std::string> uris;
    // The list is null when the selection holds no URIs; an empty vector then goes to
    // paths_from_uris.
    if (const GStrvPtr list(gtk_selection_data_get_uris(selection)); list) {
      for (gchar** uri = list.get(); *uri != nullptr; ++uri) uris.emplace_back(*uri);
    }
    self->send("drop", paths_from_uris(uris));
  });
  gtk_drag_finish(context, TRUE, FALSE, time);  // the source is told in every case
}

}  // namespace fennow::shell
