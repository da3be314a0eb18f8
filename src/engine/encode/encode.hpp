#pragma once
// Encoders: every call builds and releases its own encoder; a failure is that image's encode_failed
// (or too_large_for_webp), memory exhaustion included.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine {

[[nodiscard]] Result<std::vector<std::uint8_t>> encode_image(const RasterImage& image, EncodeFormat encoder,
                                                             std::uint8_t quality);

// The encoder's own answer for a picture whose sides it can never hold (JPEG above 65,500 pixels,
// WebP above 16,383), so that it can be given before decoding; success otherwise.
[[nodiscard]] Status check_encodable_size(EncodeFormat encoder, std::uint32_t width, std::uint32_t height);

// Uses the idle cores it may borrow; the bytes are the same on any number of threads.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, std::uint8_t quality);
// The same, with at most `threads` threads at once (1: on the calling thread alone).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_jpeg(const RasterImage& image, std::uint8_t quality,
                                                            std::size_t threads);
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_webp(const RasterImage& image, std::uint8_t quality);
// A plain PNG at libpng's fast setting, then the lossless optimiser (falling back to the plain PNG).
[[nodiscard]] Result<std::vector<std::uint8_t>> encode_png(const RasterImage& image);

}  // namespace fennow::engine
