#pragma once
// The desktop as the command bodies use it, with the file manager asked over the session bus to
// show a file and leaving requested through the main queue.

#include <filesystem>
#include <memory>

#include <gio/gio.h>

#include "main_queue.hpp"
#include "system_desktop.hpp"

namespace fennow::shell {

class GtkDesktop final : public SystemDesktop {
 public:
  explicit GtkDesktop(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

  // The file manager's ShowItems over the session bus; on any failure the parent folder opens, and
  // `started` learns whether that could be started.
  void reveal_in_file_manager(const std::filesystem::path& canonical, Started started) override;

  void request_exit(int code) override { queue_->post(ExitDelivery{code}); }

 private:
  struct Request;

  static void open_parent(const Request& request);
  static void on_bus(GObject*, GAsyncResult* result, gpointer data);
  static void on_shown(GObject* bus, GAsyncResult* result, gpointer data);

  std::shared_ptr<MainQueue> queue_;
};

}  // namespace fennow::shell
