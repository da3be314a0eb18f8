#pragma once
// What every command body shares, whichever module it lives in: the event sink it reports through
// and the outcome it answers with. The shell turns the outcome into the page's reply.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace fennow::json {

// Receives every event: its name and its compact JSON payload. Called from any thread.
using EventSink = std::function<void(std::string_view name, std::string_view payload)>;

struct CommandOutcome {
  bool ok = false;
  std::string text;  // the compact JSON answer, or the words of a rejection the page shows as they are
  // A rejection the page tells apart by its code (text then stays empty).
  std::optional<AppError> error{};
};

[[nodiscard]] inline CommandOutcome rejection(std::string words) { return CommandOutcome{false, std::move(words)}; }
[[nodiscard]] inline CommandOutcome rejection(AppError error) { return CommandOutcome{false, {}, std::move(error)}; }

// The text that leaves the back end: the answer, or the rejection as "code|message" or as its words.
[[nodiscard]] inline std::string outcome_text(const CommandOutcome& outcome) {
  if (!outcome.ok && outcome.error) return outcome.error->one_string();
  return outcome.text;
}

}  // namespace fennow::json
