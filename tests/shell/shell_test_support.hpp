/*
 * Builds the shell's test doubles and probes. QueueProbe owns a MainQueue whose wake callback does
 * nothing, so deliveries wait until a test drains them by hand into `taken`. FakeDesktop and
 * FakeWindow record each call as a short string in `calls` for tests to compare against.
 * FakeDesktop can also fail every path call with an errno, or post an exit onto a queue it is
 * given. FakeUpdater answers with fixed outcomes and remembers the arguments it was checked with.
 */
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
#include <stdexcept>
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

// Built from a pointer and a length, not as a C string, so zero bytes inside the image do not cut
// it short.
inline std::string tiny_png() { return std::string(reinterpret_cast<const char*>(kTinyPng), sizeof kTinyPng); }

// A queue that is drained by hand; `taken` lists what arrived, in order.
struct QueueProbe {
  // The wake callback is empty, so nothing drains on its own; a test sees deliveries only through
  // drain() or envelopes().
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>([] {});
  std::vector<Delivery> taken;

  std::vector<Delivery>& drain() {
    // Each drain call takes at most 1000 deliveries; the loop repeats while drain reports more, so
    // everything posted so far ends up copied into `taken`.
    while (queue->drain([this](Delivery& delivery) { taken.push_back(delivery); }, 1000)) {}
    return taken;
  }
  // Each call makes a new Reply on the probe's queue; whatever it answers arrives as a
  // ReplyDelivery at the next drain.
  Reply reply(CallId id = 1) { return Reply(queue, id, "test"); }
  // The envelopes answered, in order.
  std::vector<std::string> envelopes() {
    std::vector<std::string> out;
    for (Delivery& delivery : drain()) {
      // Deliveries other than replies are drained but not returned.
      if (auto* reply = std::get_if<ReplyDelivery>(&delivery)) out.push_back(reply->envelope);
    }
    // Clearing `taken` means a later call returns only answers that arrived after this one.
    taken.clear();
    return out;
  }
};

class FakeDesktop : public Desktop {
 public:
  Status open_with_default_program(const fs::path& path) override { return record("open", path); }
  // The Started callback runs before this returns, with the same status record() gives.
  void reveal_in_file_manager(const fs::path& path, Started started) override { started(record("reveal", path)); }
  Status start_program(const fs::path& path) override { return record("start", path); }
  void request_exit(int code) override {
    calls.push_back("exit " + std::to_string(code));
    // Without a queue the exit is only recorded; with one, tests also see it as an ExitDelivery
    // when they drain.
    if (queue) queue->post(ExitDelivery{code});
  }

  std::vector<std::string> calls;
  int refuse_with = 0;  // errno for every start
  std::shared_ptr<MainQueue> queue;

 private:
  Status record(const std::string& what, const fs::path& path) {
    // A refusal records nothing: with refuse_with set to EACCES, `calls` stays empty and the call
    // answers that errno.
    if (refuse_with != 0) return platform::os_error(refuse_with);
    calls.push_back(what + " " + path.string());
    return {};
  }
};

// An updater that answers at once, with its installers in `updates` ("unknown path" when empty).
class FakeUpdater : public Updater {
 public:
  explicit FakeUpdater(fs::path updates = {}) : updates_(std::move(updates)) {}

  json::CommandOutcome check_for_update(const nlohmann::json& args) override {
    seen_args = args;
    if (throw_on_check) throw std::runtime_error("boom");
    return {true, R"({"version":"9.9.9"})"};
  }
  json::CommandOutcome download_update(const nlohmann::json&, const json::EventSink& events) override {
    events("update-download-progress", R"({"downloaded":1,"total":2,"percent":50.0})");
    return {true, R"("/data/updates/Fennow-update-9.9.9.AppImage")"};
  }
  Result<fs::path> updates_folder() const override {
    if (updates_.empty()) return platform::unknown_path_error();
    return updates_;
  }
  bool throw_on_check = false;
  nlohmann::json seen_args;

 private:
  fs::path updates_;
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
