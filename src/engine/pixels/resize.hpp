#pragma once

#include <cstdint>

#include "engine/options.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

// The size the mode asks for, never larger than the picture's own and at least 1 × 1.
[[nodiscard]] PictureSize target_size(std::uint32_t width, std::uint32_t height, const ResizeMode& mode) noexcept;

// The picture reduced to 8 bits and shrunk by the mode (never enlarged), Lanczos3 with premultiplied
// alpha; resize_failed when resampling fails.
[[nodiscard]] Result<RasterImage> resize_image(RasterImage image, const ResizeMode& mode);

}  // namespace fennow::engine
