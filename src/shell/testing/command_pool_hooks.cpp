/*
 * Test hook that sets the pool's refuse flag under its mutex, making later thread starts fail.
 */
#include "testing/command_pool_hooks.hpp"

#include "command_pool_state.hpp"

namespace fennow::shell::testing {

void CommandPoolHooks::refuse_threads(CommandPool& pool) {
  const std::lock_guard lock(pool.state_->mutex);
  pool.state_->refuse_threads = true;
}

}  // namespace fennow::shell::testing
