/*
 * Shows a file in the desktop's file manager through FileManager1's ShowItems on the session bus,
 * and opens the parent folder with xdg-open when that fails. A heap Request carries the URI, the
 * parent and the callback across two asynchronous steps. Each callback receives it as a raw
 * pointer and takes it back into a unique_ptr, so it is freed whichever branch runs. started
 * receives an empty value after ShowItems succeeds, or the spawn result after the fallback.
 */
#include "gtk/gtk_desktop.hpp"

#include <string>
#include <utility>

#include "callback_guard.hpp"
#include "gtk/gtk_handles.hpp"
#include "process_spawn.hpp"

namespace fennow::shell {

struct GtkDesktop::Request {
  std::string uri;
  std::filesystem::path parent;
  Started started;
};

void GtkDesktop::reveal_in_file_manager(const std::filesystem::path& canonical, Started started) {
  // A path GLib cannot turn into a file URI, such as a relative one, goes to the base class
  // instead.
  GCharPtr uri(g_filename_to_uri(canonical.c_str(), nullptr, nullptr));
  if (!uri) return SystemDesktop::reveal_in_file_manager(canonical, std::move(started));
  auto request = std::make_unique<Request>(Request{uri.get(), canonical.parent_path(), std::move(started)});
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request.release());  // owned by the callbacks now
}

void GtkDesktop::open_parent(const Request& request) {
  // The parent folder goes to xdg-open, and started receives what spawn_detached returned.
  request.started(spawn_detached({"xdg-open", request.parent.native()}, true));
}

// A failure here leaves the call unanswered: it answers itself when its reply goes.
void GtkDesktop::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  static CallbackSite site("the file manager's bus");
  // The Request is taken back first, so it is freed on every path that does not hand it on.
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  const GObjectPtr<GDBusConnection> bus(g_bus_get_finish(result, nullptr));
  (void)guarded(site, [&] {
    if (!bus) return open_parent(*request);
    const gchar* uris[] = {request->uri.c_str(), nullptr};
    // "(^ass)" packs the URI array and an empty string. The call times out after 5000 ms, and
    // ownership moves to on_shown only through this argument.
    g_dbus_connection_call(bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, request.release());
  });
}

void GtkDesktop::on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
  static CallbackSite site("the file manager's answer");
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  const GVariantPtr answer(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
  (void)guarded(site, [&] {
    // An error answer, such as no file manager on the bus or a timeout, falls back to opening the
    // parent folder.
    if (!answer) return open_parent(*request);
    // Success passes a default-constructed Started value.
    request->started({});
  });
}

}  // namespace fennow::shell
