#pragma once
// The one-shot answer of a page call. Whatever happens to the command body (an exception, a lost
// task), the call is answered exactly once: a Reply destroyed unanswered answers with a failure.

#include <memory>
#include <string>
#include <string_view>

#include "json/command.hpp"
#include "main_queue.hpp"

namespace fennow::shell {

// The envelopes the page's bridge unwraps: its call then rejects with the plain text, never an Error.
[[nodiscard]] std::string ok_envelope(std::string_view value_json);
[[nodiscard]] std::string error_envelope(std::string_view text);

class Reply {
 public:
  Reply(std::shared_ptr<MainQueue> queue, CallId id, std::string command)
      : queue_(std::move(queue)), id_(id), command_(std::move(command)) {}
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&&) = delete;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Each answers only the first time; later answers are ignored.
  void succeed(std::string_view value_json);
  void fail(std::string_view text);
  void answer(const json::CommandOutcome& outcome);

  [[nodiscard]] bool answered() const noexcept { return answered_; }
  void set_command(std::string command) { command_ = std::move(command); }
  [[nodiscard]] const std::string& command() const noexcept { return command_; }

 private:
  void deliver(std::string envelope);

  std::shared_ptr<MainQueue> queue_;
  CallId id_;
  std::string command_;
  bool answered_ = false;
};

}  // namespace fennow::shell
