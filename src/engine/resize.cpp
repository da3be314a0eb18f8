// Placeholder until this step is built.
#include "resize.hpp"

namespace fennow::engine {
Result<RasterImage> resize_image(RasterImage image, const ResizeMode&) { return image; }
}  // namespace fennow::engine
