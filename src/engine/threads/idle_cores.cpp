/*
 * Keeps each pool's count of batch workers and lent cores, and hands out loans of idle cores.
 * Workers join and leave under the budget's mutex and mark their own thread. A loan takes cores
 * from the pool bound to its thread under that mutex and returns exactly those cores when it is
 * destroyed.
 */
#include "threads/idle_cores.hpp"

#include <algorithm>
#include <mutex>

#include "platform/system.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine {
namespace {

thread_local bool is_batch_worker = false;

// Cores this process may use; two when that cannot be told, as for the batch's workers.
std::size_t usable_cores() noexcept {
  const unsigned processors = platform::usable_processor_count();
  return processors > 0 ? processors : 2;
}

// Threads running now: every worker, what is lent, and this caller when it is not a worker.
std::size_t idle_cores(const CoreBudget& shared, std::size_t cores) {
  // With 8 cores, 3 workers, 2 cores lent and a caller that is not a worker, 6 threads run and 2
  // cores are idle.
  const std::size_t running = shared.workers + shared.lent + (is_batch_worker ? 0 : 1);
  return cores > running ? cores - running : 0;
}

}  // namespace

void join_batch_workers(CoreBudget& budget) noexcept {
  const std::lock_guard lock(budget.mutex);
  ++budget.workers;
  is_batch_worker = true;
}

void leave_batch_workers(CoreBudget& budget) noexcept {
  const std::lock_guard lock(budget.mutex);
  --budget.workers;
  is_batch_worker = false;
}

IdleCoreLoan::IdleCoreLoan() noexcept : pool_(SplitPool::bound()) {
  if (pool_ == nullptr) return;
  const std::size_t cores = usable_cores();
  CoreBudget& shared = pool_->cores();
  const std::lock_guard lock(shared.mutex);
  std::size_t share = cores;
  if (is_batch_worker && shared.workers > 1) {
    // With 8 cores and 3 workers, each worker's share is (8 - 3) / 3 = 1. A lone worker may take
    // every idle core.
    share = cores > shared.workers ? (cores - shared.workers) / shared.workers : 0;
  }
  borrowed_ = std::min(idle_cores(shared, cores), share);
  shared.lent += borrowed_;
}

IdleCoreLoan::IdleCoreLoan(IdleNow) noexcept : pool_(SplitPool::bound()) {
  if (pool_ == nullptr) return;
  const std::size_t cores = usable_cores();
  CoreBudget& shared = pool_->cores();
  const std::lock_guard lock(shared.mutex);
  borrowed_ = idle_cores(shared, cores);
  shared.lent += borrowed_;
}

IdleCoreLoan::~IdleCoreLoan() {
  if (pool_ == nullptr) return;
  CoreBudget& shared = pool_->cores();
  const std::lock_guard lock(shared.mutex);
  shared.lent -= borrowed_;
}

}  // namespace fennow::engine
