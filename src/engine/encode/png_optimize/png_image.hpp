#pragma once
// One candidate picture as a PNG stores it: colour type, bit depth, palette, transparency key and the
// unfiltered rows packed back to back. The optimiser's reductions turn one into a smaller one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine::png_optimize {

enum class ColourType : std::uint8_t { Grey = 0, Rgb = 2, Indexed = 3, GreyAlpha = 4, Rgba = 6 };

struct PaletteEntry {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  friend bool operator==(const PaletteEntry&, const PaletteEntry&) = default;
};

[[nodiscard]] constexpr unsigned channel_count(ColourType type) noexcept {
  switch (type) {
    case ColourType::Grey:
    case ColourType::Indexed: return 1;
    case ColourType::GreyAlpha: return 2;
    case ColourType::Rgb: return 3;
    case ColourType::Rgba: return 4;
  }
  return 0;
}

// Move-only: the rows either view the caller's picture (no copy for the untouched original) or are
// owned; a copy would leave the view pointing into the other object's buffer.
class PngImage {
 public:
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  ColourType colour_type = ColourType::Rgb;
  std::uint8_t bit_depth = 8;
  std::vector<PaletteEntry> palette;  // Indexed only; entries with alpha below 255 come first
  // Grey or RGB samples (at bit_depth) of the one fully transparent colour, written as tRNS.
  std::optional<std::array<std::uint16_t, 3>> transparent_key;

  PngImage() = default;
  PngImage(PngImage&&) noexcept = default;
  PngImage& operator=(PngImage&&) noexcept = default;
  PngImage(const PngImage&) = delete;
  PngImage& operator=(const PngImage&) = delete;

  [[nodiscard]] unsigned channels() const noexcept { return channel_count(colour_type); }
  [[nodiscard]] unsigned bits_per_pixel() const noexcept { return channels() * bit_depth; }
  // Bytes of one unfiltered row (without the filter type byte).
  [[nodiscard]] std::size_t row_bytes() const noexcept {
    return (static_cast<std::size_t>(width) * bits_per_pixel() + 7) / 8;
  }
  // Distance in bytes between a byte and the one it is predicted from (whole pixels, at least 1).
  [[nodiscard]] std::size_t filter_stride() const noexcept {
    const unsigned bits = bits_per_pixel();
    return bits < 8 ? 1 : bits / 8;
  }
  [[nodiscard]] std::span<const std::uint8_t> rows() const noexcept { return rows_; }
  [[nodiscard]] std::span<const std::uint8_t> row(std::size_t y) const noexcept {
    return rows_.subspan(y * row_bytes(), row_bytes());
  }

  // Takes ownership of rows that must hold height × row_bytes() bytes.
  void set_rows(std::vector<std::uint8_t> rows) noexcept {
    owned_ = std::move(rows);
    rows_ = owned_;
  }
  // Views rows that outlive this image.
  void view_rows(std::span<const std::uint8_t> rows) noexcept {
    owned_.clear();
    rows_ = rows;
  }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> rows_;
};

// The picture as it reaches the encoder, viewed without a copy; nothing for a layout that is not
// 8-bit or samples that do not match its size.
[[nodiscard]] std::optional<PngImage> view_raster(const RasterImage& image);

// Rows of height × row_bytes for a new image of the given shape, refused past the allocation limit.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> allocate_rows(std::uint32_t width, std::uint32_t height,
                                                                     unsigned bits_per_pixel);

}  // namespace fennow::engine::png_optimize
