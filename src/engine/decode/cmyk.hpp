#pragma once
// JPEGs with CMYK or YCCK pixels and a CMYK profile: their raw samples go through the profile to sRGB
// as they are decoded, since libjpeg's own rendering ignores the profile.

#include <cstdint>
#include <optional>
#include <span>

#include "decode/decoders.hpp"
#include "engine/types.hpp"

namespace fennow::engine {

// The JPEG's raw CMYK or YCCK samples through the profile, as Rgb8; none when anything fails.
[[nodiscard]] std::optional<RasterImage> decode_cmyk_jpeg(const DecoderInput& input, std::span<const std::uint8_t> icc);

// YCCK samples (Y, Cb, Cr, K) to inverted CMYK (255 = no ink), in place, four bytes per pixel.
void ycck_to_inverted_cmyk(std::span<std::uint8_t> pixels) noexcept;

// The JPEG decoder as load_image runs it. A JPEG with CMYK pixels and a CMYK profile is decoded from
// its raw samples through the profile (color_converted set); only when that answers nothing is the
// decoder's own rendering made (never both at once). Other JPEGs are turned upright while their rows
// arrive: the colour step works pixel by pixel, so its result is the same on the turned picture.
[[nodiscard]] Result<DecoderOutput> decode_jpeg_converting_cmyk(const DecoderInput& input);

}  // namespace fennow::engine
