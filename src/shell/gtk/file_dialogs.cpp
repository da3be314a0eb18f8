#include "gtk/file_dialogs.hpp"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "callback_guard.hpp"
#include "json/json_writer.hpp"

namespace fennow::shell {

namespace {

// The output folder the page keeps in its local storage ("fennow.output"), or "".
constexpr std::string_view kStoredOutputFolder = R"((() => {
  try {
    const folder = JSON.parse(localStorage.getItem('fennow.output'))?.outputDir;
    return typeof folder === 'string' ? folder : '';
  } catch (failure) {
    return '';
  }
})())";

bool is_folder(const char* path) {
  return path != nullptr && g_path_is_absolute(path) && g_file_test(path, G_FILE_TEST_IS_DIR);
}

// Where a folder dialog opens: the chosen output folder, else Pictures, else home. GTK's own start,
// the "Recent" view, takes no typed path.
std::string folder_dialog_start(const std::string& output_folder) {
  if (is_folder(output_folder.c_str())) return output_folder;
  const char* pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
  if (is_folder(pictures)) return pictures;
  return g_get_home_dir();
}

}  // namespace

// The page's answer about its output folder may come after the dialogs are gone.
struct GtkDialogs::Lookup {
  GtkDialogs* owner;
};

GtkDialogs::~GtkDialogs() {
  if (lookup_ != nullptr) lookup_->owner = nullptr;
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
  WebKitWebView* view = window_.view();
  if (!folder || view == nullptr) return gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  // A folder dialog first asks the page for its output folder, then opens.
  auto lookup = std::make_unique<Lookup>(Lookup{this});
  lookup_ = lookup.get();
  webkit_web_view_evaluate_javascript(view, kStoredOutputFolder.data(), static_cast<gssize>(kStoredOutputFolder.size()),
                                      nullptr, nullptr, nullptr, on_output_folder, lookup.release());
}

void GtkDialogs::on_output_folder(GObject* view, GAsyncResult* result, gpointer data) {
  static CallbackSite site("opening the folder dialog");
  const std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
  const GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr));
  GtkDialogs* self = lookup->owner;
  if (self == nullptr) return;
  self->lookup_ = nullptr;
  if (!self->chooser_) return;
  (void)guarded(site, [&] {
    const GCharPtr text(value && jsc_value_is_string(value.get()) ? jsc_value_to_string(value.get()) : nullptr);
    const std::string start = folder_dialog_start(text ? text.get() : "");
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(self->chooser_.get()), start.c_str());
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(self->chooser_.get()));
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
