#include "gtk/file_dialogs.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "callback_guard.hpp"
#include "json/json_writer.hpp"

namespace fennow::shell {

namespace {

bool is_folder(const char* path) {
  return path != nullptr && g_path_is_absolute(path) && g_file_test(path, G_FILE_TEST_IS_DIR);
}

// Where a folder dialog opens: the folder the page names (its output folder), else Pictures, else
// home. GTK's own start, the "Recent" view, takes no typed path.
std::string folder_dialog_start(const std::optional<std::string>& named) {
  if (named && is_folder(named->c_str())) return *named;
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (is_folder(pictures)) return pictures;
  return g_get_home_dir();
}

}  // namespace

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
  if (folder) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), folder_dialog_start(request.default_path).c_str());
  }
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

namespace {

// The chosen paths as the page reads them: null, one path, or every path as an array.
std::string chosen_answer(GtkNativeDialog* dialog, gint response, bool multiple) {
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
  } else if (multiple) {
    json::append_json_array(answer, paths,
                            [](std::string& out, const std::string& path) { json::append_json_string(out, path); });
  } else {
    json::append_json_string(answer, paths.front());
  }
  return answer;
}

}  // namespace

void GtkDialogs::on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  static CallbackSite site("the file dialog's answer");
  auto* self = static_cast<GtkDialogs*>(data);
  // Unanswered, the reply fails by itself as it goes.
  std::unique_ptr<Reply> reply = std::move(self->pending_);
  (void)guarded(site, [&] {
    if (reply) reply->succeed(chosen_answer(dialog, response, self->multiple_));
  });
  reply.reset();
  self->chooser_.reset();
}

}  // namespace fennow::shell
