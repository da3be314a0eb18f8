#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/types.hpp"

namespace fennow::engine {

// The picture turned upright for EXIF orientation 1..8; other values leave it as it is.
[[nodiscard]] Result<RasterImage> apply_orientation(RasterImage image, std::uint16_t orientation);

// Writes stored rows [first_row, first_row + row_count) of a stored width × height picture, tightly
// packed with pixel_bytes per pixel, to their places in the upright picture's buffer: a decoder can
// turn the picture while its rows arrive, without holding it twice.
void place_stored_rows(const unsigned char* rows, std::size_t first_row, std::size_t row_count, std::size_t width,
                       std::size_t height, std::size_t pixel_bytes, std::uint16_t orientation,
                       unsigned char* upright) noexcept;

// Width and height after the orientation (5..8 swap them).
[[nodiscard]] constexpr bool orientation_swaps_sides(std::uint16_t orientation) noexcept {
  return orientation >= 5 && orientation <= 8;
}

}  // namespace fennow::engine
