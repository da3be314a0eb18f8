#pragma once
// Shared helpers for the shell's unit tests: a scratch folder, a recording desktop and window, and
// the deliveries a main queue received.

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "../batch/batch_test_support.hpp"
#include "commands.hpp"
#include "desktop.hpp"
#include "main_queue.hpp"
#include "platform/os_error.hpp"
#include "platform/user_folders.hpp"
#include "reply.hpp"
#include "tiny_png.hpp"

namespace fennow::shell::testing {

namespace fs = std::filesystem;

using batch::testing::read_file;
using batch::testing::ScratchDir;
using batch::testing::write_file;

inline std::string tiny_png() { return std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng); }

// A queue that is drained by hand; `taken` lists what arrived, in order.
struct QueueProbe {
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>([] {});
  std::vector<Delivery> taken;

  std::vector<Delivery>& drain() {
    while (queue->drain([this](Delivery& delivery) { taken.push_back(delivery); }, 1000)) {}
    return taken;
  }
  Reply reply(CallId id = 1) { return Reply(queue, id, "test"); }
  // The envelopes answered, in order.
  std::vector<std::string> envelopes() {
    std::vector<std::string> out;
    for (Delivery& delivery : drain()) {
      if (auto* reply = std::get_if<ReplyDelivery>(&delivery)) out.push_back(reply->envelope);
    }
    taken.clear();
    return out;
  }
};

class FakeDesktop : public Desktop {
 public:
  explicit FakeDesktop(fs::path data = {}) : data_(std::move(data)) {}

  Result<fs::path> local_data_folder() const override {
    if (data_.empty()) return platform::unknown_path_error();
    return data_;
  }
  Status open_with_default_program(const fs::path& path) override { return record("open", path); }
  void reveal_in_file_manager(const fs::path& path, Started started) override { started(record("reveal", path)); }
  Status start_program(const fs::path& path) override { return record("start", path); }
  void request_exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    if (queue) queue->post(ExitDelivery{code});
  }

  std::vector<std::string> calls;
  int refuse_with = 0;  // errno for every start
  std::shared_ptr<MainQueue> queue;

 private:
  Status record(const std::string& what, const fs::path& path) {
    if (refuse_with != 0) return platform::os_error(refuse_with);
    calls.push_back(what + " " + path.string());
    return {};
  }
  fs::path data_;
};

class FakeWindow : public MainWindow {
 public:
  bool present = true;
  std::vector<std::string> calls;
  bool exists() const override { return present; }
  Status center() override {
    calls.push_back("center");
    return {};
  }
  Status set_zoom(double factor) override {
    calls.push_back("zoom " + std::to_string(factor));
    return {};
  }
  void unminimize() override { calls.push_back("unminimize"); }
  void focus() override { calls.push_back("focus"); }
};

}  // namespace fennow::shell::testing
