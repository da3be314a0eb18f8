#pragma once
// The command table and its dispatcher: each page call is matched by exact name, its arguments read
// in the table's order, and its body run inline (on the main thread) or as a task on the pool.
// Every call is answered exactly once, also when a body throws or no thread can be started.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "command_pool.hpp"
#include "commands.hpp"
#include "reply.hpp"

namespace fennow::shell {

enum class RunsOn { Inline, Task };

class Dispatcher {
 public:
  Dispatcher(CommandServices& services, CommandPool& pool) : services_(services), pool_(pool) {}

  // Answers the call, now or from its task. False when the name is unknown: the call is then
  // answered "Command {name} not found".
  bool dispatch(const std::string& name, nlohmann::json args, Reply reply);

  // Where a command of the table runs; nothing for an unknown name.
  [[nodiscard]] static std::optional<RunsOn> runs_on(std::string_view name);
  [[nodiscard]] static std::span<const std::string_view> command_names();

 private:
  CommandServices& services_;
  CommandPool& pool_;
};

[[nodiscard]] std::string command_not_found(std::string_view name);

}  // namespace fennow::shell
