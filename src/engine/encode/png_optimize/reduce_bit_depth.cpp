/*
 * Packs 8-bit indexed or grey images into 1, 2 or 4 bits per pixel. Indexed images take their
 * depth from the palette size and keep their indices. Grey images need every value, and the tRNS
 * key, to be a multiple of a divisor, and they store value / divisor. pack_rows does the packing
 * for both, and packed_like copies size, colour type and palette onto the new rows.
 */
#include <algorithm>

#include "encode/png_optimize/reductions.hpp"

namespace fennow::engine::png_optimize {
namespace {

// Packs one 8-bit sample per pixel into depth-bit samples, high bits first, each row starting on a
// new byte; sample / divisor must already fit depth bits.
std::optional<std::vector<std::uint8_t>> pack_rows(const PngImage& image, unsigned depth, unsigned divisor) {
  auto rows = allocate_rows(image.width, image.height, depth);
  if (!rows) return std::nullopt;
  // Bytes per packed row, rounded up: width 5 at depth 2 needs 10 bits, so 2 bytes, the last
  // holding one pixel and three zero pads.
  const std::size_t out_row = (static_cast<std::size_t>(image.width) * depth + 7) / 8;
  const unsigned per_byte = 8 / depth;
  for (std::size_t y = 0; y < image.height; ++y) {
    const auto in = image.row(y);
    std::uint8_t* out = rows->data() + y * out_row;
    std::size_t x = 0;
    for (std::size_t byte = 0; byte < out_row; ++byte) {
      unsigned packed = 0;
      for (unsigned k = 0; k < per_byte; ++k, ++x) {
        const unsigned sample = x < image.width ? in[x] / divisor : 0;
        // Earlier samples shift left, so the first pixel of a byte lands in its highest bits.
        packed = (packed << depth) | sample;
      }
      out[byte] = static_cast<std::uint8_t>(packed);
    }
  }
  return rows;
}

PngImage packed_like(const PngImage& image, unsigned depth, std::vector<std::uint8_t> rows) {
  PngImage reduced;
  reduced.width = image.width;
  reduced.height = image.height;
  reduced.colour_type = image.colour_type;
  reduced.bit_depth = static_cast<std::uint8_t>(depth);
  reduced.palette = image.palette;
  reduced.set_rows(std::move(rows));
  return reduced;
}

}  // namespace

std::optional<PngImage> reduce_bit_depth(const PngImage& image) {
  if (image.bit_depth != 8) return std::nullopt;

  if (image.colour_type == ColourType::Indexed) {
    const std::size_t entries = image.palette.size();
    // For example, 5 palette entries need 4 bits and 3 entries need 2.
    const unsigned depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    if (depth == 8) return std::nullopt;
    auto rows = pack_rows(image, depth, 1);
    if (!rows) return std::nullopt;
    return packed_like(image, depth, std::move(*rows));
  }

  if (image.colour_type != ColourType::Grey) return std::nullopt;
  // A grey value survives at depth d when it is a multiple of 255 / (2^d - 1); the decoder scales it
  // back by exactly that factor.
  bool fits[3] = {true, true, true};  // 1, 2 and 4 bits
  constexpr unsigned kDivisors[3] = {255, 85, 17};
  auto check = [&](unsigned value) {
    // Every multiple of 255 is a multiple of 85, and every multiple of 85 is a multiple of 17, so
    // a failed divisor stays failed; once 17 fails no depth is left and the scan stops.
    for (unsigned k = 0; k < 3; ++k) fits[k] = fits[k] && value % kDivisors[k] == 0;
    return fits[2];
  };
  if (image.transparent_key && !check((*image.transparent_key)[0])) return std::nullopt;
  for (const std::uint8_t value : image.rows()) {
    if (!check(value)) return std::nullopt;
  }
  // The smallest depth that fits: values 0, 170 and 255 fail 255 but pass 85, giving depth 2 and
  // samples 0, 2 and 3.
  const unsigned k = fits[0] ? 0 : fits[1] ? 1 : 2;
  const unsigned depth = 1u << k;
  auto rows = pack_rows(image, depth, kDivisors[k]);
  if (!rows) return std::nullopt;
  PngImage reduced = packed_like(image, depth, std::move(*rows));
  if (image.transparent_key) {
    reduced.transparent_key =
        std::array<std::uint16_t, 3>{static_cast<std::uint16_t>((*image.transparent_key)[0] / kDivisors[k]), 0, 0};
  }
  return reduced;
}

}  // namespace fennow::engine::png_optimize
