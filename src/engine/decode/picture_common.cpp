#include "decode/picture_common.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace fennow::engine {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;
constexpr std::size_t kPrefaultFrom = std::size_t{256} << 10;

// For a fresh, still untouched allocation: huge pages for its 2 MiB-aligned interior, then all its
// pages mapped in one call instead of one fault each (a fault is costly in virtual machines). Both
// are only advice: kernels without them answer EINVAL and the pages fault in as usual.
void prepare_pages(void* data, std::size_t bytes) {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const auto end = begin + bytes;
  if (bytes >= 2 * kHugePage) {
    const auto huge_begin = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const auto huge_end = end & ~(kHugePage - 1);
    if (huge_end > huge_begin) (void)::madvise(reinterpret_cast<void*>(huge_begin), huge_end - huge_begin, MADV_HUGEPAGE);
  }
  if (bytes >= kPrefaultFrom) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto page_begin = (begin + page - 1) & ~(page - 1);
    const auto page_end = end & ~(page - 1);
#ifdef MADV_POPULATE_WRITE
    if (page_end > page_begin) (void)::madvise(reinterpret_cast<void*>(page_begin), page_end - page_begin, MADV_POPULATE_WRITE);
#endif
  }
}

template <class T>
std::vector<T> zeroed(std::size_t count) {
  std::vector<T> samples;
  samples.reserve(count);  // allocated, not yet touched
  prepare_pages(samples.data(), count * sizeof(T));
  samples.resize(count);
  return samples;
}

}  // namespace

std::vector<std::uint8_t> allocate_bytes(std::size_t size) { return zeroed<std::uint8_t>(size); }

// Every picture of the engine comes from here, so each large step output gets the same page treatment.
Result<RasterImage> RasterImage::allocate(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  const auto count = checked_sample_count(width, height, layout);
  if (!count) {
    return make_error("decode_failed", "Image dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                                           " are empty or exceed the memory limit");
  }
  RasterImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  switch (sample_type(layout)) {
    case SampleType::U8: image.samples = zeroed<std::uint8_t>(*count); break;
    case SampleType::U16: image.samples = zeroed<std::uint16_t>(*count); break;
    case SampleType::F32: image.samples = zeroed<float>(*count); break;
  }
  return image;
}

}  // namespace fennow::engine
