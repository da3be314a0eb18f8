#include "engine/buffers.hpp"

#include <sys/mman.h>
#include <unistd.h>

namespace fennow::engine {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPrefaultFrom = std::size_t{256} << 10;

}  // namespace

// Both are only advice: kernels without them answer EINVAL and the pages fault in as usual.
void prepare_pages(void* data, std::size_t bytes) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto end = begin + bytes;
  if (bytes >= 2 * kHugePage) {
    const auto huge_begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const auto huge_end = end & ~(kHugePage - 1);
    if (huge_end > huge_begin)
      (void)::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  }
  if (bytes >= kPrefaultFrom) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto page_begin = (begin + page - 1) & ~(page - 1);
    const auto page_end = end & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (page_end > page_begin)
      (void)::madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#endif
  }
}

}  // namespace fennow::engine
