#include "decode/picture_common.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

namespace fennow::engine {

namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

// Marks the 2 MiB-aligned interior of a fresh, still untouched allocation; the kernel ignores the
// advice where huge pages are off.
void advise_huge_pages(void* data, std::size_t bytes) {
  if (bytes < 2 * kHugePage) return;
  const auto start = (reinterpret_cast<std::uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(kHugePage - 1);
  if (end > start) (void)::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

template <class T>
std::vector<T> zeroed(std::size_t count) {
  std::vector<T> samples;
  samples.reserve(count);  // allocated, not yet touched
  advise_huge_pages(samples.data(), count * sizeof(T));
  samples.resize(count);
  return samples;
}

}  // namespace

std::vector<std::uint8_t> allocate_bytes(std::size_t size) { return zeroed<std::uint8_t>(size); }

Result<RasterImage> allocate_picture(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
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
