#include "batch_memory.hpp"

#include <malloc.h>

#include <mutex>

namespace fennow::batch {
namespace {

// Larger than any single buffer a step may allocate (the 1 GiB limit is the engine's ceiling, and
// blocks above this still come straight from the system).
constexpr int kHeapBlockLimit = 256 << 20;
constexpr int kKeptFreeMemory = 1 << 30;

}  // namespace

BatchMemory::BatchMemory() noexcept {
  static std::once_flag once;
  std::call_once(once, [] {
    (void)mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    (void)mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  });
}

BatchMemory::~BatchMemory() { (void)malloc_trim(0); }

}  // namespace fennow::batch
