#pragma once
// What the shell's tests do to a command pool that the program never does.

#include "command_pool.hpp"

namespace fennow::shell::testing {

struct CommandPoolHooks {
  // Makes every later thread start of `pool` fail as if the system refused it.
  static void refuse_threads(CommandPool& pool);
};

}  // namespace fennow::shell::testing
