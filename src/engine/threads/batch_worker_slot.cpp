/*
 * For the slot's lifetime, binds the calling thread to a worker pool and counts it among that
 * pool's batch workers. The destructor restores the previous binding.
 */
#include "engine/batch_worker_slot.hpp"

#include "threads/idle_cores.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine {

BatchWorkerSlot::BatchWorkerSlot(const Workers* workers) noexcept
    : pool_(workers != nullptr ? workers->pool_.get() : nullptr), previous_(SplitPool::rebind(pool_)) {
  if (pool_ != nullptr) join_batch_workers(pool_->cores());
}

BatchWorkerSlot::~BatchWorkerSlot() {
  (void)SplitPool::rebind(previous_);
  if (pool_ != nullptr) leave_batch_workers(pool_->cores());
}

}  // namespace fennow::engine
