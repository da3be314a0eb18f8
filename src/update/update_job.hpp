#pragma once
// A command's blocking job and what becomes of a fault inside it: the command still answers, with
// "{task} task failed: {what happened}".

#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "json/command.hpp"

namespace fennow::update {

template <class Job>
[[nodiscard]] json::CommandOutcome run_update_job(std::string_view task, Job&& job) noexcept {
  const auto failed = [task](std::string_view what) noexcept {
    try {
      return json::CommandOutcome{false, std::string(task) + " task failed: " + std::string(what)};
    } catch (...) {
      return json::CommandOutcome{false, {}};
    }
  };
  try {
    return job();
  } catch (const std::bad_alloc&) {
    return failed("the job ran out of memory");
  } catch (const std::exception& fault) {
    return failed(std::string("the job ended by a fault: ") + fault.what());
  } catch (...) {
    return failed("the job ended by an unknown fault");
  }
}

}  // namespace fennow::update
