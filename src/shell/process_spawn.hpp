#pragma once
// Starting other programs: an argument vector (never a shell), descriptors above 2 closed, default
// signal handling, our environment. The child is not waited for; a small thread reaps it, until
// stop_reaping().

#include <string>
#include <vector>

#include "platform/result.hpp"

namespace fennow::shell {

// Starts arguments[0] (looked up in PATH when `search_path`). Fails with the system's text when the
// program cannot be started (missing, not executable).
[[nodiscard]] Status spawn_detached(const std::vector<std::string>& arguments, bool search_path);

// Joins every reaper at once, leaving the children still running to the system; later children get
// none. For leaving the program: no thread may end while the exit handlers run.
void stop_reaping() noexcept;

}  // namespace fennow::shell
