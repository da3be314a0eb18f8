#include "buffers.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace fennow::engine {

namespace {

constexpr std::size_t kPrefaultFrom = std::size_t{256} << 10;

}  // namespace

// Every page mapped in one call instead of one fault each. Only advice: kernels without it answer
// EINVAL and the pages fault in as usual. No MADV_HUGEPAGE: where the kernel defragments for madvised
// regions only (a common default), it compacts memory synchronously on those faults, which cost a
// batch's workers more than the faults it saves.
void prepare_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
  if (bytes < kPrefaultFrom) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto end = begin + bytes;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto page_begin = (begin + page - 1) & ~(page - 1);
  const auto page_end = end & ~(page - 1);
  if (page_end > page_begin)
    (void)::madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace fennow::engine
