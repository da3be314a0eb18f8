#pragma once
// Conversion of pictures with an embedded ICC profile to sRGB. Nothing here fails: "none" means keep
// the decoded picture and report colorConverted false. (CMYK and YCCK JPEGs: decode/cmyk.hpp.)

#include <cstdint>
#include <optional>
#include <span>

#include "engine/types.hpp"

namespace fennow::engine {

[[nodiscard]] bool is_cmyk_profile(std::span<const std::uint8_t> icc);

// The picture through the profile to sRGB; the picture is only read. RGB profiles give Rgb8 or
// Rgba8 (unless the profile calls itself sRGB); grey profiles give sRGB's grey tone in the
// picture's own channels at 8 bits (L8, La8, or grey held in Rgb8 or Rgba8; colour pixels: none).
[[nodiscard]] std::optional<RasterImage> convert_icc_to_srgb(const RasterImage& image,
                                                             std::span<const std::uint8_t> icc);

// The same conversion applied to the picture itself: in its own buffer where the layout allows,
// otherwise by replacing it with the converted copy; true when the picture was converted.
[[nodiscard]] bool convert_icc_to_srgb_in_place(RasterImage& image, std::span<const std::uint8_t> icc);

}  // namespace fennow::engine
