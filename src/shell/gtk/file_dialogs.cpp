#include "gtk/file_dialogs.hpp"

#include <string>
#include <utility>
#include <vector>

#include "json/json_writer.hpp"

namespace fennow::shell {

GtkDialogs::~GtkDialogs() {
  // A dialog still open when the program leaves answers no one.
  if (chooser_) g_signal_handlers_disconnect_by_data(chooser_.get(), this);
}

void GtkDialogs::open(const DialogRequest& request, Reply reply) {
  if (pending_) return reply.fail("A dialog is already open");
  const bool folder = request.directory;
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
      request.title ? request.title->c_str() : (folder ? "Select folder" : "Open"), window_.window(),
      folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), request.multiple ? TRUE : FALSE);
  if (!folder) {
    for (const DialogFilter& wanted : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, wanted.name.c_str());
      // GTK 3 matches patterns case-sensitively; ".JPG" must pass a "jpg" filter.
      for (const std::string& extension : wanted.extensions) {
        gtk_file_filter_add_pattern(filter, case_insensitive_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the floating reference
    }
  }
  multiple_ = request.multiple;
  pending_ = std::make_unique<Reply>(std::move(reply));
  chooser_.reset(chooser);
  g_signal_connect(chooser, "response", G_CALLBACK(on_response), this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

void GtkDialogs::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* self = static_cast<GtkDialogs*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    const GStringList names(gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog)));
    for (GSList* item = names.get(); item != nullptr; item = item->next) {
      paths.emplace_back(static_cast<char*>(item->data));
    }
  }
  std::string answer;
  if (paths.empty()) {
    answer = "null";
  } else if (self->multiple_) {
    json::append_json_array(answer, paths,
                            [](std::string& out, const std::string& path) { json::append_json_string(out, path); });
  } else {
    json::append_json_string(answer, paths.front());
  }
  std::unique_ptr<Reply> reply = std::move(self->pending_);
  if (reply) reply->succeed(answer);
  self->chooser_.reset();
}

}  // namespace fennow::shell
