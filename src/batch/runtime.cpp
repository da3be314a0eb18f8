#include <chrono>
#include <memory>

#include "batch/batch.hpp"
#include "engine/workers.hpp"
#include "job_control_access.hpp"
#include "runtime_state.hpp"

namespace fennow::batch {

Runtime::Runtime(std::size_t engine_threads) : state_(std::make_unique<State>(engine_threads)) {}

Runtime::~Runtime() {
  // Work that outlived the limit still uses this state: it is left to the ending process.
  if (!shutdown(kDefaultShutdownLimit)) (void)state_.release();
}

bool Runtime::shutdown(std::chrono::milliseconds limit) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  close_batches();
  try {
    if (state_->after_batches_closed) state_->after_batches_closed();
    if (!state_->commands.stop(deadline)) return false;
  } catch (...) {
    return false;  // the count's lock failed: commands may still run
  }
  state_->engine.stop();
  return true;
}

void Runtime::close_batches() noexcept {
  // Refusing new batches and stopping the running one are one step: a batch that registers as the
  // program ends is either stopped by it or refused, never left running unstopped.
  JobControlAccess::close(state_->control);
}

Runtime::State& state_of(Runtime& runtime) noexcept { return *runtime.state_; }

JobControl& Runtime::control() noexcept { return state_->control; }

const engine::Workers& Runtime::engine_workers() noexcept { return state_->engine; }

bool cancel_processing(Runtime& runtime) noexcept { return cancel_processing(runtime.control()); }

}  // namespace fennow::batch
