/*
 * Turns 8-bit RGB or RGBA into grey or grey-alpha when every pixel, and any tRNS key, has equal
 * red, green and blue. One pass checks the channels, and a second copies red as the grey value,
 * plus alpha when present.
 */
#include "encode/png_optimize/reductions.hpp"

namespace fennow::engine::png_optimize {

std::optional<PngImage> reduce_to_grey(const PngImage& image) {
  if (image.bit_depth != 8 || (image.colour_type != ColourType::Rgb && image.colour_type != ColourType::Rgba)) {
    return std::nullopt;
  }
  const bool alpha = image.colour_type == ColourType::Rgba;
  const std::size_t stride = alpha ? 4 : 3;
  const auto pixels = image.rows();
  const std::size_t count = pixels.size() / stride;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pixel = pixels.data() + i * stride;
    if (pixel[0] != pixel[1] || pixel[0] != pixel[2]) return std::nullopt;
  }
  if (image.transparent_key) {
    const auto& key = *image.transparent_key;
    if (key[0] != key[1] || key[0] != key[2]) return std::nullopt;
  }

  // 16 bits per pixel with alpha, 8 without.
  auto rows = allocate_rows(image.width, image.height, alpha ? 16 : 8);
  if (!rows) return std::nullopt;
  std::uint8_t* out = rows->data();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* pixel = pixels.data() + i * stride;
    *out++ = pixel[0];
    if (alpha) *out++ = pixel[3];
  }

  PngImage reduced;
  reduced.width = image.width;
  reduced.height = image.height;
  reduced.bit_depth = 8;
  reduced.colour_type = alpha ? ColourType::GreyAlpha : ColourType::Grey;
  // The key keeps its red sample, which the check above showed equals the other two.
  if (image.transparent_key) reduced.transparent_key = std::array<std::uint16_t, 3>{(*image.transparent_key)[0], 0, 0};
  reduced.set_rows(std::move(*rows));
  return reduced;
}

}  // namespace fennow::engine::png_optimize
