#include "batch_memory.hpp"

#include <malloc.h>

#include <mutex>

namespace fennow::batch {
namespace {

// Blocks up to this size stay in the heap between images; larger ones (a step may allocate up to
// the engine's 1 GiB limit) still come straight from the system.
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
