#pragma once
// The answer of a command whose task could not do its work: "{task} task failed: {what happened}".

#include <string>
#include <string_view>

namespace fennow::json {

[[nodiscard]] inline std::string task_failure(std::string_view task, std::string_view what) {
  std::string text;
  text.reserve(task.size() + what.size() + 14);
  text.append(task).append(" task failed: ").append(what);
  return text;
}

}  // namespace fennow::json
