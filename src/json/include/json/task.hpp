#pragma once
// The answer of a command whose task could not do its work: "{task} task failed: {what happened}",
// also when a fault escapes the task's body.

#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "json/command.hpp"

namespace fennow::json {

[[nodiscard]] inline std::string task_failure(std::string_view task, std::string_view what) {
  std::string text;
  text.reserve(task.size() + what.size() + 14);
  text.append(task).append(" task failed: ").append(what);
  return text;
}

// How each module words a fault that escapes a task's body, after "{task} task failed: ".
struct TaskFaultWords {
  std::string_view out_of_memory;
  std::string_view fault;  // followed by the exception's own text
  std::string_view unknown;
};

// Runs a task's body; a fault escaping it still answers, in `words`.
template <class Body>
[[nodiscard]] CommandOutcome run_task(std::string_view task, const TaskFaultWords& words, Body&& body) noexcept {
  const auto failed = [task](std::string_view what, std::string_view detail = {}) noexcept {
    try {
      std::string text = task_failure(task, what);
      text.append(detail);
      return CommandOutcome{false, std::move(text)};
    } catch (...) {
      return CommandOutcome{false, {}};
    }
  };
  try {
    return std::forward<Body>(body)();
  } catch (const std::bad_alloc&) {
    return failed(words.out_of_memory);
  } catch (const std::exception& fault) {
    return failed(words.fault, fault.what());
  } catch (...) {
    return failed(words.unknown);
  }
}

}  // namespace fennow::json
