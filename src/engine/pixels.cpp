// Placeholder until this step is built.
#include "pixels.hpp"

namespace fennow::engine {
RasterImage reduce_to_8bit(RasterImage image) { return image; }
}  // namespace fennow::engine
