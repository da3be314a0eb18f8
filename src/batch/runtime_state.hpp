#pragma once
// What a Runtime holds, for the command bodies.

#include <cstddef>
#include <functional>
#include <string_view>

#include "batch/batch.hpp"
#include "engine/workers.hpp"
#include "running_commands.hpp"

namespace fennow::batch {

// Why a command that comes once the program has begun to end is refused.
inline constexpr std::string_view kProgramEnding = "the program is ending";

struct Runtime::State {
  explicit State(std::size_t engine_threads) : engine(engine_threads) {}

  engine::Workers engine;  // declared first, ended last: the running commands use it
  JobControl control;
  RunningCommands commands;
  // For tests: runs in shutdown() after the batches are closed, before the commands are refused.
  std::function<void()> after_batches_closed;
};

Runtime::State& state_of(Runtime& runtime) noexcept;

}  // namespace fennow::batch
