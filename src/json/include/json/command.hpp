#pragma once
// What every command body shares, whichever module it lives in: the event sink it reports through
// and the outcome it answers with. The shell turns the outcome into the page's reply.

#include <functional>
#include <string>
#include <string_view>

namespace fennow::json {

// Receives every event: its name and its compact JSON payload. Called from any thread.
using EventSink = std::function<void(std::string_view name, std::string_view payload)>;

struct CommandOutcome {
  bool ok = false;
  std::string text;  // the compact JSON answer, or the rejection text
};

}  // namespace fennow::json
