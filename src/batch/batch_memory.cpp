#include "batch/batch_memory.hpp"

#include <malloc.h>

#include <mutex>

namespace fennow::batch {
namespace {

// Larger than any single buffer a step may allocate (the 1 GiB limit is the engine's ceiling, and
// blocks above this still come straight from the system).
constexpr int kHeapBlockLimit = 256 << 20;
constexpr int kKeptFreeMemory = 1 << 30;
// glibc's documented starting values, which hold again between batches.
constexpr int kDefaultMmapThreshold = 128 * 1024;
constexpr int kDefaultTrimThreshold = 128 * 1024;

std::mutex batches_mutex;
int batches_running = 0;  // guarded by batches_mutex

}  // namespace

BatchMemory::BatchMemory() noexcept {
  const std::lock_guard lock(batches_mutex);
  if (batches_running++ == 0) {
    (void)mallopt(M_MMAP_THRESHOLD, kHeapBlockLimit);
    (void)mallopt(M_TRIM_THRESHOLD, kKeptFreeMemory);
  }
}

BatchMemory::~BatchMemory() {
  const std::lock_guard lock(batches_mutex);
  if (--batches_running == 0) {
    (void)mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
    (void)mallopt(M_TRIM_THRESHOLD, kDefaultTrimThreshold);
  }
  (void)malloc_trim(0);
}

}  // namespace fennow::batch
