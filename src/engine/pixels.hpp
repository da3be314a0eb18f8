#pragma once
// Sample-depth reduction shared by colour conversion, resizing and preparation.

#include "engine/types.hpp"

namespace fennow::engine {

// The picture with 8-bit samples (L8, La8, Rgb8 or Rgba8), by the engine's one rounding rule;
// an 8-bit picture is returned as it is, without a copy.
[[nodiscard]] RasterImage reduce_to_8bit(RasterImage image);

}  // namespace fennow::engine
