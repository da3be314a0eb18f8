/*
 * Counts the processors this process may be scheduled on, read from its affinity mask.
 */
#include "platform/system.hpp"

#include <sched.h>

#include <thread>

namespace fennow::platform {

unsigned usable_processor_count() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  // Failing that, the hardware thread count, which may itself be 0.
  return std::thread::hardware_concurrency();
}

}  // namespace fennow::platform
