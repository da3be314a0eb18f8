#pragma once
// Encoders: every call builds and releases its own encoder; a failure is that image's encode_failed
// (or too_large_for_webp), memory exhaustion included.

#include <cstdint>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine {

[[nodiscard]] Result<std::vector<std::uint8_t>> encode_image(const RasterImage& image, EncodeFormat encoder, std::uint8_t quality);

[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, std::uint8_t quality);
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_webp(const RasterImage& image, std::uint8_t quality);
// A plain PNG at libpng's fast setting, then the lossless optimiser (falling back to the plain PNG).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(const RasterImage& image);

}  // namespace fennow::engine
