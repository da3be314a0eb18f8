#pragma once
// What a batch command does just before its batch registers: nothing in the program. A test holds
// the task there (testing/batch_hooks.hpp) to end the program under it.

#include <functional>

namespace fennow::batch {

[[nodiscard]] std::function<void()>& before_batch_registers() noexcept;

}  // namespace fennow::batch
