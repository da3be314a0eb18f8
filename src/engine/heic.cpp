// Placeholder until this step is built.
#include "heic.hpp"

namespace fennow::engine {
Result<DecodedImage> decode_heic(std::span<const std::uint8_t>, const std::filesystem::path&) { return make_error("decode_failed", "Not available yet"); }
}  // namespace fennow::engine
