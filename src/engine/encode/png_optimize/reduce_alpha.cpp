/*
 * Drops the alpha channel of an 8-bit grey-alpha or RGBA image. A first pass checks that every
 * alpha is 0 or 255 and that all fully transparent pixels share one colour. A second pass copies
 * only the colour bytes and gives up if an opaque pixel has that shared colour. The shared colour,
 * when there is one, becomes the result's transparent key.
 */
#include <algorithm>
#include <cstring>

#include "encode/png_optimize/reductions.hpp"

namespace fennow::engine::png_optimize {

std::optional<PngImage> reduce_alpha(const PngImage& image) {
  if (image.bit_depth != 8 || (image.colour_type != ColourType::GreyAlpha && image.colour_type != ColourType::Rgba)) {
    return std::nullopt;
  }
  const std::size_t stride = image.channels();
  // Alpha is the last sample, so colour is the number of colour bytes: 3 for RGBA, 1 for
  // grey-alpha.
  const std::size_t colour = stride - 1;
  const auto pixels = image.rows();
  const std::size_t count = pixels.size() / stride;

  // The first fully transparent pixel names the key; every other one must match it exactly, or the
  // hidden colours would change.
  const std::uint8_t* key = nullptr;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pixel = pixels.data() + i * stride;
    const std::uint8_t alpha = pixel[colour];
    if (alpha == 255) continue;
    if (alpha != 0) return std::nullopt;
    if (key == nullptr) {
      key = pixel;
    } else if (std::memcmp(pixel, key, colour) != 0) {
      return std::nullopt;
    }
  }

  // Bits per pixel of the output: 24 for RGB, 8 for grey.
  auto rows = allocate_rows(image.width, image.height, static_cast<unsigned>(colour) * 8);
  if (!rows) return std::nullopt;
  std::uint8_t* out = rows->data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pixel = pixels.data() + i * stride;
    // An opaque pixel of the key's colour would turn transparent.
    if (key != nullptr && pixel[colour] == 255 && std::memcmp(pixel, key, colour) == 0) return std::nullopt;
    std::memcpy(out, pixel, colour);
    out += colour;
  }

  PngImage reduced;
  reduced.width = image.width;
  reduced.height = image.height;
  reduced.bit_depth = 8;
  reduced.colour_type = image.colour_type == ColourType::Rgba ? ColourType::Rgb : ColourType::Grey;
  if (key != nullptr) {
    // A grey key fills only the first sample, and the other two stay zero.
    std::array<std::uint16_t, 3> samples{};
    for (std::size_t c = 0; c < colour; ++c) samples[c] = key[c];
    reduced.transparent_key = samples;
  }
  reduced.set_rows(std::move(*rows));
  return reduced;
}

}  // namespace fennow::engine::png_optimize
