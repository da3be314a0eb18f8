#pragma once
// Lossless reductions. Each takes an 8-bit image and returns a smaller equivalent one, or nothing when
// it does not apply; every pixel, hidden colours under full transparency included, decodes unchanged.

#include <optional>

#include "encode/png_optimize/png_image.hpp"

namespace fennow::engine::png_optimize {

// Drops an alpha channel that is all opaque, or replaces it by a tRNS key colour when every pixel is
// opaque or fully transparent, the transparent ones share one colour and no opaque pixel uses it.
[[nodiscard]] std::optional<PngImage> reduce_alpha(const PngImage& image);

// RGB or RGBA whose every pixel has red = green = blue becomes grey or grey with alpha.
[[nodiscard]] std::optional<PngImage> reduce_to_grey(const PngImage& image);

enum class PaletteOrder : std::uint8_t {
  Luma,       // translucent entries first, then by brightness: neighbouring shades get neighbouring indices
  Frequency,  // translucent entries first, then the most used colours
};

// At most 256 distinct colours become an 8-bit indexed image with PLTE and a trimmed tRNS.
[[nodiscard]] std::optional<PngImage> reduce_to_palette(const PngImage& image, PaletteOrder order);

// An indexed image with at most 16 entries, or a grey one whose values all sit on a coarser scale,
// packed to 1, 2 or 4 bits per pixel.
[[nodiscard]] std::optional<PngImage> reduce_bit_depth(const PngImage& image);

}  // namespace fennow::engine::png_optimize
