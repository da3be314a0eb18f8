// Placeholder until this step is built.
#include "orientation.hpp"

namespace fennow::engine {
Result<RasterImage> apply_orientation(RasterImage image, std::uint16_t) { return image; }
}  // namespace fennow::engine
