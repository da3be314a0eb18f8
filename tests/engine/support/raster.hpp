#pragma once
// A picture in memory from its 8-bit samples, for the tests of the pixel operations.

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/types.hpp"

namespace fennow::test_images {

inline engine::RasterImage raster(engine::PixelLayout layout, std::uint32_t width, std::uint32_t height,
                                  std::vector<std::uint8_t> samples) {
  engine::RasterImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  image.samples = std::move(samples);
  return image;
}

}  // namespace fennow::test_images
