#pragma once
// Buffers of decoded pictures and whole input files. They are large and written once from start to
// end, so they ask the kernel for huge pages and for all their pages at once: page faults, not
// decoding, dominated the time of a 13-megapixel JPEG before.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine {

// RasterImage::allocate (zero-filled, decode_failed beyond the limit; defined beside the page helpers).
[[nodiscard]] inline Result<RasterImage> allocate_picture(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  return RasterImage::allocate(layout, width, height);
}

// A zero-filled byte buffer of `size` bytes, with huge pages when it is large.
[[nodiscard]] std::vector<std::uint8_t> allocate_bytes(std::size_t size);

}  // namespace fennow::engine
