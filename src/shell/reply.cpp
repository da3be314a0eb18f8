/*
 * Wraps a command's result in the envelope the page unwraps and posts it to the main queue. The
 * answered flag is set before posting, so later answers and the destructor's fallback do nothing.
 */
#include "reply.hpp"

#include <utility>

#include "json/json_writer.hpp"

namespace fennow::shell {

std::string ok_envelope(std::string_view value_json) {
  std::string out;
  // 20 covers the 19-character prefix plus the closing brace.
  out.reserve(value_json.size() + 20);
  out += R"({"ok":true,"value":)";
  out += value_json;
  out += '}';
  return out;
}

std::string error_envelope(std::string_view text) {
  std::string out = R"({"ok":false,"error":)";
  json::append_json_string(out, text);
  out += '}';
  return out;
}

Reply::Reply(Reply&& other) noexcept
    : queue_(std::move(other.queue_)),
      id_(other.id_),
      command_(std::move(other.command_)),
      answered_(std::exchange(other.answered_, true)) {}

Reply::~Reply() {
  if (answered_ || !queue_) return;
  try {
    fail("Command " + command_ + " ended without an answer");
  } catch (...) {
    // Out of memory while failing: the page's call stays pending, the process goes on.
  }
}

void Reply::deliver(std::string envelope) {
  if (answered_) return;
  answered_ = true;
  // Without a queue the Reply still becomes answered but posts nothing.
  if (queue_) queue_->post(ReplyDelivery{id_, std::move(envelope)});
}

void Reply::succeed(std::string_view value_json) {
  if (!answered_) deliver(ok_envelope(value_json));
}

void Reply::fail(std::string_view text) {
  if (!answered_) deliver(error_envelope(text));
}

void Reply::answer(const json::CommandOutcome& outcome) {
  if (outcome.ok) {
    succeed(outcome.text);
  } else {
    fail(json::outcome_text(outcome));
  }
}

}  // namespace fennow::shell
