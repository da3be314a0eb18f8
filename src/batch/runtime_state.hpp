#pragma once
// What a Runtime holds, for the command bodies.

#include <cstddef>

#include "batch/batch.hpp"
#include "batch/job_pool.hpp"
#include "engine/workers.hpp"

namespace fennow::batch {

struct Runtime::State {
  explicit State(std::size_t engine_threads) : engine(engine_threads) {}

  engine::Workers engine;  // declared first, ended last: the commands' jobs use it
  JobControl control;
  BlockingPool commands;
};

}  // namespace fennow::batch
