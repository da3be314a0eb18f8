#pragma once
// What a Runtime holds, for the command bodies.

#include <cstddef>

#include "batch/batch.hpp"
#include "engine/workers.hpp"
#include "running_commands.hpp"

namespace fennow::batch {

struct Runtime::State {
  explicit State(std::size_t engine_threads) : engine(engine_threads) {}

  engine::Workers engine;  // declared first, ended last: the running commands use it
  JobControl control;
  RunningCommands commands;
};

}  // namespace fennow::batch
