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

#include "commands.hpp"
#include "desktop.hpp"
#include "main_queue.hpp"
#include "platform/os_error.hpp"
#include "reply.hpp"

namespace fennow::shell::testing {

namespace fs = std::filesystem;

class ScratchDir {
 public:
  ScratchDir() {
    static std::atomic<int> counter{0};
    path_ = fs::temp_directory_path() / ("fennow-shell-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  [[nodiscard]] const fs::path& path() const { return path_; }
  [[nodiscard]] fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A 4 × 3 RGBA PNG.
inline std::string tiny_png() {
  static const std::uint8_t bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
      0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x08, 0x06, 0x00, 0x00, 0x00, 0xb4, 0xf4, 0xae, 0xc6, 0x00,
      0x00, 0x00, 0x2d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x15, 0xc8, 0x21, 0x01, 0x00, 0x30, 0x0c, 0x03,
      0xc1, 0x28, 0x19, 0x8e, 0x88, 0x89, 0x08, 0xae, 0xe2, 0xba, 0xca, 0x7e, 0xe0, 0xc8, 0x69, 0xa5, 0xae,
      0x0e, 0x2e, 0xa6, 0x5a, 0x13, 0x26, 0x4c, 0xf8, 0x47, 0x88, 0x10, 0x21, 0x32, 0x7d, 0x65, 0x85, 0x19,
      0x51, 0x02, 0xe1, 0x56, 0x44, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// A queue that is drained by hand; `taken` lists what arrived, in order.
struct QueueProbe {
  std::shared_ptr<MainQueue> queue = std::make_shared<MainQueue>([] {});
  std::vector<Delivery> taken;

  std::vector<Delivery>& drain() {
    while (queue->drain([this](Delivery& delivery) { taken.push_back(delivery); }, 1000)) {
    }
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
    if (data_.empty()) return make_error("io_error", "unknown path");
    return data_;
  }
  Status open_with_default_program(const fs::path& path) override { return record("open", path); }
  Status reveal_in_file_manager(const fs::path& path) override { return record("reveal", path); }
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
