#pragma once
// The application's parts put together: the runtime, the command layer, the window with its web
// view, and the roads between them. One instance, on the main thread.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "batch/batch.hpp"
#include "bridge.hpp"
#include "command_pool.hpp"
#include "commands.hpp"
#include "dispatcher.hpp"
#include "gtk/deliveries.hpp"
#include "gtk/drops.hpp"
#include "gtk/file_dialogs.hpp"
#include "gtk/gtk_desktop.hpp"
#include "gtk/gtk_handles.hpp"
#include "gtk/main_window.hpp"
#include "gtk/page_calls.hpp"
#include "main_queue.hpp"
#include "single_instance.hpp"

namespace fennow::shell {

class GtkShell {
 public:
  GtkShell(std::vector<std::string> command_line, bool automation, std::chrono::steady_clock::time_point started);
  ~GtkShell();
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  // Builds the window and its web view; false when the set-up hook fails. `context` outlives the shell.
  [[nodiscard]] bool build(const AppContext& context);

  // A second launch's arguments, from the single-instance guard's thread.
  void hand_over(HandOver received);

  [[nodiscard]] int exit_code() const { return deliveries_.exit_code(); }

  // The page's storage is written by WebKit's network process, which writes its last changes and
  // ends once the last view and context are gone: releases the context and waits for that end, at
  // most `limit`. Answers whether it came.
  [[nodiscard]] bool release_web_context(std::chrono::milliseconds limit);

  // After the loop: the update transfers stop, the batch stopped when the window closed is given a
  // few seconds to remove its ".part" files, every task gets the rest of them to end, then the
  // runtime stops its threads. Answers whether every task has ended: then the pool can join its
  // threads and the process unwind normally, with no thread ending while the exit handlers run.
  [[nodiscard]] bool wind_down();

 private:
  static gboolean on_drain(gpointer);
  static gboolean on_stop_signal(gpointer data);

  bool automation_;
  GObjectPtr<WebKitWebContext> web_context_;
  std::shared_ptr<MainQueue> queue_;
  batch::Runtime runtime_;  // the process-wide machinery, ended by wind_down()
  GtkDesktop desktop_;
  CommandPool pool_;
  CommandServices services_;
  Dispatcher dispatcher_;
  GtkMainWindow window_;
  GtkDialogs dialogs_;
  Bridge bridge_;
  PageCalls calls_;
  DropTarget drops_;
  Deliveries deliveries_;
  std::vector<guint> stop_signal_sources_;
};

}  // namespace fennow::shell
