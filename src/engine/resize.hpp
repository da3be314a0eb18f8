#pragma once

#include "engine/options.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// The picture reduced to 8 bits and shrunk by the mode (never enlarged), Lanczos3 with premultiplied
// alpha; resize_failed when resampling fails.
[[nodiscard]] Result<RasterImage> resize_image(RasterImage image, const ResizeMode& mode);

}  // namespace fennow::engine
