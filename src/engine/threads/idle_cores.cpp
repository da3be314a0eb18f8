#include "engine/threads/idle_cores.hpp"

#include <algorithm>
#include <mutex>

#include "platform/system.hpp"

namespace fennow::engine {
namespace {

struct CoreBudget {
  std::mutex mutex;
  std::size_t workers = 0;  // batch workers taking items
  std::size_t lent = 0;     // cores lent to encodes now
};

CoreBudget& budget() {
  static CoreBudget shared;
  return shared;
}

thread_local bool is_batch_worker = false;

}  // namespace

BatchWorkerSlot::BatchWorkerSlot() noexcept {
  const std::lock_guard lock(budget().mutex);
  ++budget().workers;
  is_batch_worker = true;
}

BatchWorkerSlot::~BatchWorkerSlot() {
  const std::lock_guard lock(budget().mutex);
  --budget().workers;
  is_batch_worker = false;
}

namespace {

// Cores this process may use; two when that cannot be told, as for the optimiser's pool.
std::size_t usable_cores() noexcept {
  const unsigned processors = platform::usable_processor_count();
  return processors > 0 ? processors : 2;
}

// Threads running now: every worker, what is lent, and this caller when it is not a worker.
std::size_t idle_cores(const CoreBudget& shared, std::size_t cores) {
  const std::size_t running = shared.workers + shared.lent + (is_batch_worker ? 0 : 1);
  return cores > running ? cores - running : 0;
}

}  // namespace

IdleCoreLoan::IdleCoreLoan() noexcept {
  const std::size_t cores = usable_cores();
  CoreBudget& shared = budget();
  const std::lock_guard lock(shared.mutex);
  std::size_t share = cores;
  if (is_batch_worker && shared.workers > 1) {
    share = cores > shared.workers ? (cores - shared.workers) / shared.workers : 0;
  }
  borrowed_ = std::min(idle_cores(shared, cores), share);
  shared.lent += borrowed_;
}

IdleCoreLoan::IdleCoreLoan(IdleNow) noexcept {
  const std::size_t cores = usable_cores();
  CoreBudget& shared = budget();
  const std::lock_guard lock(shared.mutex);
  borrowed_ = idle_cores(shared, cores);
  shared.lent += borrowed_;
}

IdleCoreLoan::~IdleCoreLoan() {
  const std::lock_guard lock(budget().mutex);
  budget().lent -= borrowed_;
}

}  // namespace fennow::engine
