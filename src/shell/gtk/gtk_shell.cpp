#include "gtk/gtk_shell.hpp"

#include <glib-unix.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <variant>

#include "callback_guard.hpp"
#include "gtk/automation.hpp"
#include "gtk/child_processes.hpp"
#include "gtk/web_context.hpp"
#include "gtk/web_view.hpp"
#include "process_spawn.hpp"
#include "second_launch.hpp"

namespace fennow::shell {

namespace {

// How long leaving waits for a cancelled batch to remove its ".part" files.
constexpr auto kBatchShutdownWait = std::chrono::seconds(5);
constexpr std::size_t kDeliveriesPerTurn = 256;

GtkShell* g_shell = nullptr;  // the one instance, for the main queue's drains

}  // namespace

GtkShell::GtkShell(std::vector<std::string> command_line, bool automation,
                   std::chrono::steady_clock::time_point started)
    : automation_(automation),
      // Below GTK's redraws and WebKit's own work: a batch's stream of events never keeps the window
      // from showing the page's frames or the page's calls from coming in.
      queue_(std::make_shared<MainQueue>([] { g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, on_drain, nullptr, nullptr); })),
      desktop_(queue_),
      services_{runtime_, desktop_, system_updater(), queued_event_sink(queue_), std::move(command_line)},
      dispatcher_(services_, pool_),
      dialogs_(window_),
      bridge_(dispatcher_, dialogs_, bridge_options(automation, started)),
      calls_(bridge_, queue_, window_),
      drops_(queue_),
      deliveries_(calls_, window_, queued_event_sink(queue_)) {
  g_shell = this;
}

GtkShell::~GtkShell() {
  for (const guint source : stop_signal_sources_) g_source_remove(source);
  g_shell = nullptr;
}

bool GtkShell::build(const AppContext& context) {
  GObjectPtr<WebKitWebContext> web_context = new_web_context(context, automation_, window_);
  const GObjectPtr<WebKitUserContentManager> contents = calls_.new_content_manager();
  WebKitWebView* view = new_page_view(web_context.get(), contents.get(), automation_, context.window);
  web_context_ = std::move(web_context);  // kept past the window, for the storage's last writes
  drops_.intercept(GTK_WIDGET(view));
  window_.build(view, context.window, [this] {
    // However the window closes, the batches end first, before anything is waited for: a batch
    // still reading its queue is refused, the running one stops.
    runtime_.close_batches();
    queue_->close();
    calls_.drop_all();
  });

  if (Status ready = setup_main_window(window_); !ready) {
    std::fprintf(stderr, "error while running Fennow: failed to set up the main window: %s\n",
                 ready.error().message.c_str());
    return false;
  }
  webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
  window_.show();
  // A logout or Ctrl+C closes the window as its close button does, so leaving goes the same way:
  // the batch cancelled and its ".part" files removed, the page's storage written.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    stop_signal_sources_.push_back(g_unix_signal_add(signal, on_stop_signal, this));
  }
  return true;
}

void GtkShell::hand_over(HandOver received) {
  queue_->post(HandOverDelivery{std::move(received.arguments), std::move(received.working_directory)});
}

bool GtkShell::release_web_context(std::chrono::milliseconds limit) {
  const std::vector<ProcessHandle> network = children_running("WebKitNetworkProcess");
  web_context_.reset();
  return wait_for_ends(network, limit);
}

bool GtkShell::wind_down() {
  services_.updater.stop_transfers();
  const auto deadline = std::chrono::steady_clock::now() + kBatchShutdownWait;
  const auto left = [deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
  };
  const bool idle = pool_.wait_idle(left());
  stop_reaping();
  return runtime_.shutdown(idle ? left() : std::chrono::milliseconds(0)) && idle;
}

gboolean GtkShell::on_stop_signal(gpointer data) {
  static CallbackSite site("leaving on a signal");
  (void)guarded(site, [data] { static_cast<GtkShell*>(data)->window_.close(); });
  return G_SOURCE_CONTINUE;
}

gboolean GtkShell::on_drain(gpointer) {
  static CallbackSite site("a delivery to the page");
  if (g_shell == nullptr) return G_SOURCE_REMOVE;
  // A delivery that fails is lost alone; a drain that fails leaves the rest to the next turn.
  bool more = true;
  (void)guarded(site, [&more] {
    more = g_shell->queue_->drain(
        [](Delivery& delivery) { (void)guarded(site, [&delivery] { std::visit(g_shell->deliveries_, delivery); }); },
        kDeliveriesPerTurn);
  });
  return more ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace fennow::shell
