#pragma once
// The native end of the page's bridge: one message per call, {"cmd":…,"args":{…}} as JSON text.
// The shell's own operations (the open dialog, the page's log and first-paint report, and the
// test seam under the automation switch) are served here; everything else goes to the dispatcher.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dispatcher.hpp"
#include "reply.hpp"

namespace fennow::shell {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct DialogRequest {
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  std::optional<std::string> default_path;  // where a folder dialog opens, when it is a folder
};

// Answers null (cancelled), the path, or the array of paths when several may be chosen.
class DialogService {
 public:
  DialogService() = default;
  DialogService(const DialogService&) = delete;
  DialogService& operator=(const DialogService&) = delete;
  virtual ~DialogService() = default;
  virtual void open(const DialogRequest& request, Reply reply) = 0;
};

// A GTK file-filter pattern that matches the extension in any letter case: "*.[jJ][pP][gG]".
[[nodiscard]] std::string case_insensitive_pattern(std::string_view extension);

[[nodiscard]] Result<DialogRequest> read_dialog_request(const nlohmann::json& args);

class Bridge {
 public:
  struct Options {
    // The test seam exists only under the automation switch.
    bool automation = false;
    // Where the page's log lines go; none outside the test switch.
    std::function<void(std::string_view level, std::string_view message)> log;
    // The page's first paint, reported once; none outside the test switch.
    std::function<void(double milliseconds)> first_paint;
  };

  Bridge(Dispatcher& dispatcher, DialogService& dialogs, Options options)
      : dispatcher_(dispatcher), dialogs_(dialogs), options_(std::move(options)) {}

  // Answers every message exactly once.
  void handle(std::string_view message, Reply reply);

 private:
  Dispatcher& dispatcher_;
  DialogService& dialogs_;
  Options options_;
  std::optional<std::string> next_dialog_answer_;  // the test seam's answer, as JSON
};

}  // namespace fennow::shell
