/*
 * Owns a SplitPool of worker threads and binds it to the calling thread for a UsingWorkers'
 * lifetime; the binding that was there before is restored when it ends.
 */
#include "engine/workers.hpp"

#include <algorithm>
#include <memory>

#include "platform/system.hpp"
#include "threads/split_pool.hpp"

namespace fennow::engine {

Workers::Workers(std::size_t threads) {
  // Zero asks for one worker per usable processor, and std::max keeps at least one.
  if (threads == 0) threads = std::max(1U, platform::usable_processor_count());
  pool_ = std::make_unique<SplitPool>(threads);
}

Workers::~Workers() { stop(); }

void Workers::stop() noexcept { pool_->stop(); }

UsingWorkers::UsingWorkers(const Workers& workers) noexcept : previous_(SplitPool::rebind(workers.pool_.get())) {}

UsingWorkers::~UsingWorkers() { (void)SplitPool::rebind(previous_); }

}  // namespace fennow::engine
