#pragma once
// The task pool's former place and name, kept only for the JPEG encoder until it calls run_tasks.

#include <cstddef>
#include <functional>

#include "engine/threads/task_pool.hpp"

namespace fennow::engine::png_optimize {

[[nodiscard]] inline bool run_trials(std::size_t count, std::size_t max_parallel,
                                     const std::function<void(std::size_t)>& task) {
  return run_tasks(count, max_parallel, task);
}

}  // namespace fennow::engine::png_optimize
