#pragma once
// A command's blocking job and what becomes of a fault inside it: the command still answers, with
// "{task} task failed: {what happened}".

#include <string_view>
#include <utility>

#include "json/command.hpp"
#include "json/task.hpp"

namespace fennow::update {

inline constexpr json::TaskFaultWords kJobFaultWords{"the job ran out of memory",
                                                     "the job ended by a fault: ", "the job ended by an unknown fault"};

template <class Job>
[[nodiscard]] json::CommandOutcome run_update_job(std::string_view task, Job&& job) noexcept {
  return json::run_task(task, kJobFaultWords, std::forward<Job>(job));
}

}  // namespace fennow::update
