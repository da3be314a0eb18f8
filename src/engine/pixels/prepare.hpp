#pragma once

#include "engine/engine.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// True when the layout has alpha and some pixel, read as 8-bit, is below 255.
[[nodiscard]] bool has_transparency(const RasterImage& image);

// The picture in the encoder's layout; for JPEG transparency is flattened onto the background.
[[nodiscard]] RasterImage prepare_for_encoder(RasterImage image, EncodeFormat encoder, Rgb8Color background);

}  // namespace fennow::engine
