#pragma once
// The encoders read rows straight from a picture's buffer, so they first make sure the buffer holds
// exactly width × height × channels 8-bit samples.

#include <cstdint>
#include <limits>
#include <variant>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine {

// The picture's 8-bit samples, or null when they are not 8-bit or their count does not match its size.
[[nodiscard]] inline const std::vector<std::uint8_t>* packed_u8_samples(const RasterImage& image) noexcept {
  const auto* samples = std::get_if<std::vector<std::uint8_t>>(&image.samples);
  if (samples == nullptr) return nullptr;
  const std::uint64_t pixels = std::uint64_t{image.width} * image.height;  // both below 2^32: no overflow
  const std::uint64_t channels = image.channels();
  if (pixels > std::numeric_limits<std::uint64_t>::max() / channels || samples->size() != pixels * channels) {
    return nullptr;
  }
  return samples;
}

}  // namespace fennow::engine
