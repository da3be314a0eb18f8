// Placeholder until this step is built.
#include "prepare.hpp"

namespace fennow::engine {
bool has_transparency(const RasterImage&) { return false; }
RasterImage prepare_for_encoder(RasterImage image, EncodeFormat, Rgb8Color) { return image; }
}  // namespace fennow::engine
