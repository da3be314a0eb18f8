#pragma once

#include <cstdint>

#include "engine/types.hpp"

namespace fennow::engine {

// The picture turned upright for EXIF orientation 1..8; other values leave it as it is.
[[nodiscard]] Result<RasterImage> apply_orientation(RasterImage image, std::uint16_t orientation);

}  // namespace fennow::engine
