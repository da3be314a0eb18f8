// Placeholder until this step is built.
#include "engine/engine.hpp"

namespace fennow::engine {
Result<DecodedImage> load_image(const std::filesystem::path&) { return make_error("decode_failed", "Not available yet"); }
}  // namespace fennow::engine
