// The thin GTK layer: window, web view, page scheme, message handler, events, drops, dialogs and the
// event loop. Every GTK and WebKit call happens on the main thread; other threads reach it only
// through the main queue.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "json/json_writer.hpp"
#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/command_pool.hpp"
#include "shell/commands.hpp"
#include "shell/dispatcher.hpp"
#include "shell/drop_paths.hpp"
#include "shell/gtk/icon_art.hpp"
#include "shell/main_queue.hpp"
#include "shell/page_assets.hpp"
#include "shell/process_spawn.hpp"
#include "shell/second_launch.hpp"
#include "shell/shell.hpp"
#include "shell/single_instance.hpp"
#include "shell/xdg_folders.hpp"

extern char** environ;

namespace fennow::shell {

namespace {

constexpr int kFatalExit = 101;
// How long leaving waits for a cancelled batch to remove its ".part" files.
constexpr auto kBatchShutdownWait = std::chrono::seconds(5);
constexpr std::size_t kDeliveriesPerTurn = 256;
// How long leaving waits for WebKit's network process to write the page's storage and end.
constexpr auto kStorageFlushLimit = std::chrono::seconds(5);

template <class T>
struct GObjectUnref {
  void operator()(T* object) const noexcept {
    if (object != nullptr) g_object_unref(object);
  }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref<T>>;

struct GFreeDeleter {
  void operator()(void* memory) const noexcept { g_free(memory); }
};
using GCharPtr = std::unique_ptr<char, GFreeDeleter>;

bool starts_with(std::string_view text, std::string_view head) { return text.substr(0, head.size()) == head; }

// A process descriptor: it stays this process's, even once the process has ended and been reaped.
class ProcessHandle {
 public:
  explicit ProcessHandle(pid_t pid) : fd_(static_cast<int>(syscall(SYS_pidfd_open, pid, 0))) {}
  ProcessHandle(ProcessHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ProcessHandle& operator=(ProcessHandle&&) = delete;
  ProcessHandle(const ProcessHandle&) = delete;
  ~ProcessHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The parent of a process, from /proc; 0 when it cannot be read.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  // "pid (name) state ppid ...": the name may hold anything, so read after its last ')'.
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return 0;
  char state = 0;
  int parent = 0;
  if (std::sscanf(line.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return 0;
  return parent;
}

// This process's children running `program` (a file name), each held by a descriptor.
std::vector<ProcessHandle> children_running(std::string_view program) {
  std::vector<ProcessHandle> found;
  const pid_t self = ::getpid();
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failed)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t pid = static_cast<pid_t>(std::stol(name));
    if (parent_of(pid) != self) continue;
    std::error_code unreadable;
    if (std::filesystem::read_symlink(entry.path() / "exe", unreadable).filename() != program) continue;
    ProcessHandle handle(pid);
    // Still our child once held: the descriptor names that very process.
    if (handle.fd() >= 0 && parent_of(pid) == self) found.push_back(std::move(handle));
  }
  return found;
}

// Turns the main loop until every process has ended, at most `limit`; answers whether they all did.
bool wait_for_ends(const std::vector<ProcessHandle>& processes, std::chrono::milliseconds limit) {
  struct Waiting {
    std::size_t running = 0;
    bool late = false;
  } waiting{processes.size(), false};
  std::vector<guint> sources;
  for (const ProcessHandle& process : processes) {
    sources.push_back(g_unix_fd_add(
        process.fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          --static_cast<Waiting*>(data)->running;
          return G_SOURCE_REMOVE;
        },
        &waiting));
  }
  const guint timer = g_timeout_add(
      static_cast<guint>(limit.count()),
      [](gpointer data) -> gboolean {
        static_cast<Waiting*>(data)->late = true;
        return G_SOURCE_REMOVE;
      },
      &waiting);
  while (waiting.running > 0 && !waiting.late) g_main_context_iteration(nullptr, TRUE);
  if (!waiting.late) g_source_remove(timer);
  if (waiting.running > 0) {
    for (const guint source : sources) {
      if (GSource* left = g_main_context_find_source_by_id(nullptr, source); left != nullptr) g_source_destroy(left);
    }
  }
  return waiting.running == 0;
}

std::string event_payload(std::string_view kind, const std::vector<std::string>& paths) {
  std::string out;
  json::JsonObjectWriter object(out);
  object.string("kind", kind);
  json::append_json_array(object.key("paths"), paths,
                          [](std::string& text, const std::string& path) { json::append_json_string(text, path); });
  object.finish();
  return out;
}

// A page call waiting for its answer; WebKit's objects are released on the main thread only.
struct PendingCall {
  WebKitScriptMessageReply* reply = nullptr;
  JSCContext* context = nullptr;
};

class GtkShell;
GtkShell* g_shell = nullptr;  // the one instance, for GTK's C callbacks

class GtkDesktop final : public SystemDesktop {
 public:
  explicit GtkDesktop(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

  // The file manager's ShowItems over the session bus; on any failure the parent folder opens, and
  // `started` learns whether that could be started.
  void reveal_in_file_manager(const std::filesystem::path& canonical, Started started) override {
    GCharPtr uri(g_filename_to_uri(canonical.c_str(), nullptr, nullptr));
    if (!uri) return SystemDesktop::reveal_in_file_manager(canonical, std::move(started));
    auto request = std::make_unique<Request>(Request{uri.get(), canonical.parent_path(), std::move(started)});
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, request.release());  // owned by the callbacks now
  }

  void request_exit(int code) override { queue_->post(ExitDelivery{code}); }

 private:
  struct Request {
    std::string uri;
    std::filesystem::path parent;
    Started started;
  };

  static void open_parent(const Request& request) {
    try {
      request.started(spawn_detached({"xdg-open", request.parent.native()}, true));
    } catch (...) {
      // The answer could not be given; the call answers itself when its reply goes.
    }
  }

  static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (bus == nullptr) return open_parent(*request);
    const gchar* uris[] = {request->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_shown, request.release());
    g_object_unref(bus);
  }

  static void on_shown(GObject* bus, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Request> request(static_cast<Request*>(data));
    GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
    if (answer == nullptr) return open_parent(*request);
    g_variant_unref(answer);
    try {
      request->started({});
    } catch (...) {
      // As above.
    }
  }

  std::shared_ptr<MainQueue> queue_;
};

class GtkMainWindow final : public MainWindow {
 public:
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;

  bool exists() const override { return window != nullptr; }
  Status center() override {
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    return {};
  }
  Status set_zoom(double factor) override {
    webkit_web_view_set_zoom_level(view, factor);
    return {};
  }
  void unminimize() override { gtk_window_deiconify(window); }
  void focus() override {
    // A hidden window stays hidden: presenting would show it.
    if (gtk_widget_get_visible(GTK_WIDGET(window))) gtk_window_present_with_time(window, GDK_CURRENT_TIME);
  }
};

class GtkDialogs final : public DialogService {
 public:
  explicit GtkDialogs(GtkMainWindow& window) : window_(window) {}

  void open(const DialogRequest& request, Reply reply) override {
    if (pending_) return reply.fail("A dialog is already open");
    const bool folder = request.directory;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        request.title ? request.title->c_str() : (folder ? "Select folder" : "Open"), window_.window,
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
    chooser_ = chooser;
    g_signal_connect(chooser, "response", G_CALLBACK(on_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  }

 private:
  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* self = static_cast<GtkDialogs*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
      for (GSList* item = names; item != nullptr; item = item->next) {
        paths.emplace_back(static_cast<char*>(item->data));
        g_free(item->data);
      }
      g_slist_free(names);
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
    g_object_unref(self->chooser_);
    self->chooser_ = nullptr;
  }

  GtkMainWindow& window_;
  std::unique_ptr<Reply> pending_;
  GtkFileChooserNative* chooser_ = nullptr;
  bool multiple_ = false;
};

class GtkShell {
 public:
  GtkShell(std::vector<std::string> command_line, bool automation, std::chrono::steady_clock::time_point started)
      : started_(started),
        automation_(automation),
        queue_(std::make_shared<MainQueue>([] { g_idle_add_full(G_PRIORITY_DEFAULT, on_drain, nullptr, nullptr); })),
        desktop_(queue_),
        services_{runtime_, desktop_, system_updater(), make_event_sink(), std::move(command_line)},
        dispatcher_(services_, pool_),
        dialogs_(window_),
        bridge_(dispatcher_, dialogs_, bridge_options()) {}

  std::shared_ptr<MainQueue> queue() const { return queue_; }

  json::EventSink make_event_sink() const {
    return [queue = queue_](std::string_view name, std::string_view payload) {
      queue->post(EventDelivery{std::string(name), std::string(payload)});
    };
  }

  // Builds the window and its web view; false when the set-up hook fails.
  bool build(const AppContext& context) {
    context_ = &context;
    WebKitWebContext* web_context = make_web_context();
    WebKitUserContentManager* contents = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(contents, "fennow", nullptr);
    g_signal_connect(contents, "script-message-with-reply-received::fennow", G_CALLBACK(on_message), this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                              contents, "settings", settings, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(contents);
    web_context_.reset(web_context);  // kept past the window, for the storage's last writes

    const WindowSettings& look = context.window;
    GdkRGBA background{look.background_red / 255.0, look.background_green / 255.0, look.background_blue / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &background);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), this);
    intercept_drops(GTK_WIDGET(view));

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), std::string(look.title).c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), look.width, look.height);
    GdkGeometry limits{};
    limits.min_width = look.min_width;
    limits.min_height = look.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    set_icons(GTK_WINDOW(window));
    paint_window_background(window, look);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), this);
    window_.window = GTK_WINDOW(window);
    window_.view = view;

    if (Status ready = setup_main_window(window_); !ready) {
      std::fprintf(stderr, "error while running Fennow: failed to set up the main window: %s\n",
                   ready.error().message.c_str());
      return false;
    }
    webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    return true;
  }

  void hand_over(HandOver received) {
    queue_->post(HandOverDelivery{std::move(received.arguments), std::move(received.working_directory)});
  }

  int exit_code() const { return exit_code_; }

  // The page's storage is written by WebKit's network process, which writes its last changes and
  // ends once the last view and context are gone: releases the context and waits for that end, at
  // most `limit`. Answers whether it came.
  bool release_web_context(std::chrono::milliseconds limit) {
    const std::vector<ProcessHandle> network = children_running("WebKitNetworkProcess");
    web_context_.reset();
    return wait_for_ends(network, limit);
  }

  // After the loop: the update transfers stop, a batch still running is cancelled and given a few
  // seconds to remove its ".part" files, every task gets the rest of them to end, then the runtime
  // stops its threads. Answers whether every task has ended: then the pool can join its threads and
  // the process unwind normally, with no thread ending while the exit handlers run.
  bool wind_down() {
    services_.updater.stop_transfers();
    const auto deadline = std::chrono::steady_clock::now() + kBatchShutdownWait;
    const auto left = [deadline] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    };
    (void)cancel_and_wait(runtime_.control(), pool_, kBatchShutdownWait);
    const bool idle = pool_.wait_idle(left());
    stop_reaping();
    return runtime_.shutdown(idle ? left() : std::chrono::milliseconds(0)) && idle;
  }

 private:
  Bridge::Options bridge_options() {
    Bridge::Options options;
    options.automation = automation_;
    // The page's log and first paint are printed under the test switch only.
    if (std::getenv("FENNOW_AUTOMATION") == nullptr) return options;
    options.log = [](std::string_view level, std::string_view message) {
      std::fprintf(stderr, "page %.*s: %.*s\n", static_cast<int>(level.size()), level.data(),
                   static_cast<int>(message.size()), message.data());
    };
    options.first_paint = [this](double page_ms) {
      const auto since_start =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
      std::fprintf(stderr, "fennow: first paint %.1f ms after start (page %.1f ms)\n", since_start, page_ms);
    };
    return options;
  }

  WebKitWebContext* make_web_context() {
    // The page's local storage lives in the data folder; the origin and identifier never change.
    WebKitWebsiteDataManager* data = nullptr;
    auto data_folder = local_data_folder();
    auto cache_folder = local_cache_folder();
    if (data_folder && cache_folder) {
      data = webkit_website_data_manager_new("base-data-directory", (*data_folder / "webview").c_str(),
                                             "base-cache-directory", (*cache_folder / "webview").c_str(), nullptr);
    }
    WebKitWebContext* web_context =
        data != nullptr ? webkit_web_context_new_with_website_data_manager(data) : webkit_web_context_new();
    if (data != nullptr) g_object_unref(data);

    webkit_web_context_register_uri_scheme(web_context, std::string(kScheme).c_str(), on_scheme_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());
    if (automation_) {
      webkit_web_context_set_automation_allowed(web_context, TRUE);
      g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return web_context;
  }

  static void set_icons(GtkWindow* window) {
    GList* icons = nullptr;
    for (const int size : {16, 24, 32, 48, 64, 256}) {
      cairo_surface_t* surface = app_icon_surface(size);
      GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
      cairo_surface_destroy(surface);
      if (pixbuf != nullptr) icons = g_list_append(icons, pixbuf);
    }
    gtk_window_set_icon_list(window, icons);
    g_list_free_full(icons, g_object_unref);
  }

  static void paint_window_background(GtkWidget* window, const WindowSettings& look) {
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: #%02x%02x%02x; }", look.background_red,
                  look.background_green, look.background_blue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
  }

  // ---- the page's files ----

  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    std::optional<AssetResponse> asset =
        uri != nullptr ? serve_asset(*self->context_->assets, self->context_->content_security_policy, uri)
                       : std::nullopt;
    if (!asset) {
      GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    auto* body = new std::vector<std::uint8_t>(std::move(asset->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer owned) { delete static_cast<std::vector<std::uint8_t>*>(owned); },
        body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : asset->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
  }

  // ---- calls from the page ----

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    const char* uri = self->window_.view != nullptr ? webkit_web_view_get_uri(self->window_.view) : nullptr;
    // Only the main view's own page may call in.
    if (uri == nullptr || !starts_with(uri, std::string(kOrigin) + "/")) {
      webkit_script_message_reply_return_error_message(reply, "Refused");
      return TRUE;
    }
    std::string message;
    if (jsc_value_is_string(value)) {
      GCharPtr text(jsc_value_to_string(value));
      if (text) message = text.get();
    } else {
      GCharPtr text(jsc_value_to_json(value, 0));
      if (text) message = text.get();
    }
    const CallId id = ++self->next_call_;
    self->pending_[id] =
        PendingCall{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
    try {
      self->bridge_.handle(message, Reply(self->queue_, id, "call"));
    } catch (...) {
      // The reply answered itself on the way out.
    }
    return TRUE;
  }

  static gboolean on_drain(gpointer) {
    if (g_shell == nullptr) return G_SOURCE_REMOVE;
    const bool more =
        g_shell->queue_->drain([](Delivery& delivery) { std::visit(*g_shell, delivery); }, kDeliveriesPerTurn);
    return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

 public:
  void operator()(ReplyDelivery& delivery) {
    const auto found = pending_.find(delivery.id);
    if (found == pending_.end()) return;
    PendingCall call = found->second;
    pending_.erase(found);
    // Every answer goes as its JSON text, which the page's bridge parses: an object built here
    // would not keep the members in the order written, and parsing on this thread costs more.
    JSCValue* value = jsc_value_new_string(call.context, delivery.envelope.c_str());
    if (value != nullptr) {
      webkit_script_message_reply_return_value(call.reply, value);
      g_object_unref(value);
    } else {
      webkit_script_message_reply_return_error_message(call.reply, "Unreadable answer");
    }
    release(call);
  }

  void operator()(EventDelivery& delivery) {
    if (window_.view == nullptr) return;
    std::string script = "window.__fennow && window.__fennow.dispatch(";
    json::append_json_string(script, delivery.name);
    script += ',';
    script += delivery.payload;
    script += ')';
    webkit_web_view_evaluate_javascript(window_.view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  }

  void operator()(HandOverDelivery& delivery) {
    on_second_instance(delivery.arguments, delivery.working_directory, window_, make_event_sink());
  }

  void operator()(ExitDelivery& delivery) {
    exit_code_ = delivery.code;
    if (window_.window != nullptr) gtk_widget_destroy(GTK_WIDGET(window_.window));
  }

 private:
  static void release(PendingCall& call) {
    webkit_script_message_reply_unref(call.reply);
    g_object_unref(call.context);
  }

  // ---- the view's guards ----

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri != nullptr && asset_path_of(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);  // away from the page, a dropped file, anything else
      }
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // The page's alert and confirm show nothing; confirm answers false.
  static gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM ||
        webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
      webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
    }
    return TRUE;
  }

  // Editing entries stay (copy, paste, spelling); navigation would lose the page's queue.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* item = items; item != nullptr; item = item->next) {
      auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
      switch (webkit_context_menu_item_get_stock_action(entry)) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE: break;
        default: webkit_context_menu_remove(menu, entry);
      }
    }
    g_list_free(items);
    return webkit_context_menu_get_n_items(menu) == 0 ? TRUE : FALSE;
  }

  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    std::fprintf(stderr, "fennow: the page's process ended (%d); reloading\n", static_cast<int>(reason));
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_reload(view);
  }

  static void on_view_close(WebKitWebView*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    if (self->window_.window != nullptr) gtk_widget_destroy(GTK_WIDGET(self->window_.window));
  }

  static void on_window_destroyed(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    self->queue_->close();
    for (auto& [id, call] : self->pending_) release(call);
    self->pending_.clear();
    self->window_.window = nullptr;
    self->window_.view = nullptr;
    gtk_main_quit();
  }

  // ---- automation (tests only) ----

  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, std::string(kProductName).c_str());
    webkit_application_info_set_version(info, 0, 1, 4);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(+[](WebKitAutomationSession*, gpointer shell) {
                       return static_cast<GtkShell*>(shell)->window_.view;
                     }),
                     data);
  }

  // ---- file drops: taken from GTK, never seen by WebKit ----

  void intercept_drops(GtkWidget* view) {
    static GtkTargetEntry uri_list{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_dest_set(view, static_cast<GtkDestDefaults>(0), &uri_list, 1, GDK_ACTION_COPY);
    g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), this);
    g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), this);
    g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), this);
    g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), this);
  }

  void send_drag(std::string_view kind, const std::vector<std::string>& paths) {
    queue_->post(EventDelivery{"drag-drop", event_payload(kind, paths)});
  }

  static gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    g_signal_stop_emission_by_name(widget, "drag-motion");
    gdk_drag_status(context, GDK_ACTION_COPY, time);
    if (self->drag_ != context) {  // once per drag, not at every pointer move
      self->drag_ = context;
      self->send_drag("over", {});
    }
    return TRUE;
  }

  static void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    g_signal_stop_emission_by_name(widget, "drag-leave");
    self->drag_ = nullptr;
    self->send_drag("leave", {});
  }

  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
    g_signal_stop_emission_by_name(widget, "drag-drop");
    gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
    return TRUE;
  }

  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection,
                                    guint, guint time, gpointer data) {
    auto* self = static_cast<GtkShell*>(data);
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    std::vector<std::string> uris;
    if (gchar** list = gtk_selection_data_get_uris(selection); list != nullptr) {
      for (gchar** uri = list; *uri != nullptr; ++uri) uris.emplace_back(*uri);
      g_strfreev(list);
    }
    self->drag_ = nullptr;
    self->send_drag("drop", paths_from_uris(uris));
    gtk_drag_finish(context, TRUE, FALSE, time);
  }

  std::chrono::steady_clock::time_point started_;
  bool automation_;
  GObjectPtr<WebKitWebContext> web_context_;
  const AppContext* context_ = nullptr;
  std::shared_ptr<MainQueue> queue_;
  batch::Runtime runtime_;  // the process-wide machinery, ended by wind_down()
  GtkDesktop desktop_;
  CommandPool pool_;
  CommandServices services_;
  Dispatcher dispatcher_;
  GtkMainWindow window_;
  GtkDialogs dialogs_;
  Bridge bridge_;
  std::map<CallId, PendingCall> pending_;
  CallId next_call_ = 0;
  GdkDragContext* drag_ = nullptr;
  int exit_code_ = 0;
};

// Builds the configuration on a thread with an 8 MiB stack and waits for it.
std::optional<AppContext> build_context_on_thread(const PageAssets& assets) {
  struct Job {
    const PageAssets* assets;
    std::optional<AppContext> context;
  } job{&assets, std::nullopt};
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attributes, 8388608);
  pthread_t thread{};
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        auto* work = static_cast<Job*>(data);
        try {
          work->context = build_app_context(*work->assets);
        } catch (...) {
          work->context.reset();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    std::exit(kFatalExit);
  }
  pthread_join(thread, nullptr);
  if (!job.context) std::fprintf(stderr, "error while running Fennow: creating the configuration failed\n");
  return std::move(job.context);
}

// WebKit's remote inspector serves the page, and with it every command, to whoever reaches its
// address: outside automation no variable of the environment may start it, in this process or in
// the web processes that inherit the environment.
void clear_inspector_variables() {
  constexpr std::string_view kPrefix = "WEBKIT_INSPECTOR";
  std::vector<std::string> names;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    if (variable.starts_with(kPrefix)) names.emplace_back(variable.substr(0, variable.find('=')));
  }
  for (const std::string& name : names) ::unsetenv(name.c_str());
}

std::string working_directory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

int run(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  std::setlocale(LC_ALL, "");  // system-language error texts

  // Every argument is a path. Only the test switch adds one of its own.
  std::vector<std::string> command_line(argv, argv + argc);
  const char* switch_value = std::getenv("FENNOW_AUTOMATION");
  const bool test_switch = switch_value != nullptr && std::string_view(switch_value) == "1";
  bool automation = false;
  if (test_switch) {
    std::erase_if(command_line, [&](const std::string& argument) {
      const bool flag = &argument != &command_line.front() && argument == "--automation";
      automation = automation || flag;
      return flag;
    });
  }

  // Before any thread and before WebKit starts.
  if (!automation) clear_inspector_variables();

  const std::optional<AppContext> context = build_context_on_thread(embedded_page_assets());
  if (!context) return kFatalExit;

  GtkShell shell(command_line, automation, started);
  g_shell = &shell;

  // The guard decides before any window exists; a second launch needs no display at all.
  std::unique_ptr<SingleInstance> guard;
  if (auto folder = runtime_folder()) {
    SingleInstance::Role role = SingleInstance::Role::Primary;
    auto acquired = SingleInstance::acquire(*folder, kIdentifier, HandOver{working_directory(), command_line}, role);
    if (role == SingleInstance::Role::HandedOver) {
      if (!acquired) {
        std::fprintf(stderr, "fennow: could not reach the running instance: %s\n", acquired.error().message.c_str());
      }
      g_shell = nullptr;
      return 0;
    }
    if (acquired) {
      guard = std::move(acquired).value();
    } else {
      std::fprintf(stderr, "fennow: running without the single-instance guard: %s\n", acquired.error().message.c_str());
    }
  }

  g_set_prgname(std::string(kIdentifier).c_str());
  g_set_application_name(std::string(kProductName).c_str());
  gdk_set_program_class(std::string(kIdentifier).c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "error while running Fennow: cannot open display\n");
    return kFatalExit;
  }
  if (guard) {
    if (Status serving = guard->serve([&shell](HandOver received) { shell.hand_over(std::move(received)); });
        !serving) {
      std::fprintf(stderr, "fennow: second launches cannot reach this instance: %s\n", serving.error().message.c_str());
    }
  }
  if (!shell.build(*context)) return kFatalExit;
  gtk_main();
  // The window is gone; a setting changed just before closing reaches the disk only now.
  if (!shell.release_web_context(kStorageFlushLimit)) {
    std::fprintf(stderr, "fennow: the page's storage was not written within %lld s\n",
                 static_cast<long long>(kStorageFlushLimit.count()));
  }

  const int code = shell.exit_code();
  if (!shell.wind_down()) {
    // A task still runs on a pool thread: unwinding would destroy what it uses.
    std::fflush(nullptr);
    _exit(code);
  }
  guard.reset();
  g_shell = nullptr;
  return code;
}

}  // namespace fennow::shell
