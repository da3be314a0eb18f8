#pragma once
// Buffers of decoded pictures and whole input files. They are large and written once from start to
// end, so they ask the kernel for all their pages at once: page faults, not decoding, dominated the
// time of a 13-megapixel JPEG before.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennow::engine {

// For a fresh, still untouched allocation of 256 KiB or more: all its pages mapped in one call instead
// of one fault each (a fault is costly in virtual machines).
void prepare_pages(void* data, std::size_t bytes) noexcept;

// `count` zero-filled elements whose pages were prepared before the first write.
template <class T>
[[nodiscard]] std::vector<T> zeroed_buffer(std::size_t count) {
  std::vector<T> samples;
  samples.reserve(count);  // allocated, not yet touched
  prepare_pages(samples.data(), count * sizeof(T));
  samples.resize(count);
  return samples;
}

}  // namespace fennow::engine
