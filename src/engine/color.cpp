// Placeholder until this step is built.
#include "color.hpp"

namespace fennow::engine {
bool is_cmyk_profile(std::span<const std::uint8_t>) { return false; }
std::optional<RasterImage> decode_cmyk_jpeg(std::span<const std::uint8_t>, std::span<const std::uint8_t>) { return std::nullopt; }
std::optional<RasterImage> convert_icc_to_srgb(const RasterImage&, std::span<const std::uint8_t>) { return std::nullopt; }
}  // namespace fennow::engine
