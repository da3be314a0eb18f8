#include "pixels/orientation.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <utility>

namespace fennow::engine {

namespace {

template <std::size_t N>
using Pixel = std::array<unsigned char, N>;

template <std::size_t N>
void swap_pixels(unsigned char* a, unsigned char* b) {
  Pixel<N> t;
  std::memcpy(t.data(), a, N);
  std::memcpy(a, b, N);
  std::memcpy(b, t.data(), N);
}

template <std::size_t N>
void mirror_rows(unsigned char* data, std::size_t width, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    unsigned char* row = data + y * width * N;
    for (std::size_t x = 0; x < width / 2; ++x) swap_pixels<N>(row + x * N, row + (width - 1 - x) * N);
  }
}

template <std::size_t N>
void reverse_pixels(unsigned char* data, std::size_t count) {
  for (std::size_t i = 0; i < count / 2; ++i) swap_pixels<N>(data + i * N, data + (count - 1 - i) * N);
}

void flip_rows(unsigned char* data, std::size_t row_bytes, std::size_t height) {
  for (std::size_t y = 0; y < height / 2; ++y) {
    std::swap_ranges(data + y * row_bytes, data + (y + 1) * row_bytes, data + (height - 1 - y) * row_bytes);
  }
}

// Destination position of stored pixel (x, y) as offset + x·step_x + y·step_y, in pixels.
struct Placement {
  std::ptrdiff_t origin, step_x, step_y;
};

Placement placement(std::uint16_t orientation, std::size_t width, std::size_t height) {
  const auto w = static_cast<std::ptrdiff_t>(width);
  const auto h = static_cast<std::ptrdiff_t>(height);
  switch (orientation) {
    case 2: return {w - 1, -1, w};                 // (w-1-x, y), width w
    case 3: return {(h - 1) * w + w - 1, -1, -w};  // (w-1-x, h-1-y)
    case 4: return {(h - 1) * w, 1, -w};           // (x, h-1-y)
    case 5: return {0, h, 1};                      // (y, x), width h
    case 6: return {h - 1, h, -1};                 // (h-1-y, x)
    case 7: return {(w - 1) * h + h - 1, -h, -1};  // (h-1-y, w-1-x)
    case 8: return {(w - 1) * h, -h, 1};           // (y, w-1-x)
    default: return {0, 1, w};
  }
}

// The orientation that turns the upright picture back to the stored one.
std::uint16_t inverse(std::uint16_t orientation) { return orientation == 6 ? 8 : orientation == 8 ? 6 : orientation; }

// Destination pixel (dx, dy) of the target_width × target_height result comes from source pixel
// origin + dx·step_x + dy·step_y of `gather` (in pixels). Tiles keep both sides in cache.
template <std::size_t N>
void rotate_into(const unsigned char* source, unsigned char* target, std::size_t target_width,
                 std::size_t target_height, const Placement& gather) {
  const auto [origin, step_x, step_y] = gather;
  constexpr std::size_t kTile = 32;
  for (std::size_t ty = 0; ty < target_height; ty += kTile) {
    const std::size_t y_end = std::min(target_height, ty + kTile);
    for (std::size_t tx = 0; tx < target_width; tx += kTile) {
      const std::size_t x_end = std::min(target_width, tx + kTile);
      for (std::size_t dy = ty; dy < y_end; ++dy) {
        unsigned char* out = target + (dy * target_width + tx) * N;
        std::ptrdiff_t from =
            origin + static_cast<std::ptrdiff_t>(tx) * step_x + static_cast<std::ptrdiff_t>(dy) * step_y;
        for (std::size_t dx = tx; dx < x_end; ++dx, out += N, from += step_x) {
          std::memcpy(out, source + from * static_cast<std::ptrdiff_t>(N), N);
        }
      }
    }
  }
}

// For a turn (5..8): the result is height wide and width high, and its pixel comes from where the
// inverse orientation places that pixel of the upright picture.
template <std::size_t N>
void transform(std::uint16_t orientation, const unsigned char* source, unsigned char* target, std::size_t width,
               std::size_t height) {
  rotate_into<N>(source, target, height, width, placement(inverse(orientation), height, width));
}

template <std::size_t N>
void in_place(std::uint16_t orientation, unsigned char* data, std::size_t width, std::size_t height) {
  switch (orientation) {
    case 2: mirror_rows<N>(data, width, height); break;
    case 3: reverse_pixels<N>(data, width * height); break;
    case 4: flip_rows(data, width * N, height); break;
    default: break;
  }
}

template <class F>
void with_pixel_size(std::size_t bytes, F&& f) {
  switch (bytes) {
    case 1: f(std::integral_constant<std::size_t, 1>{}); break;
    case 2: f(std::integral_constant<std::size_t, 2>{}); break;
    case 3: f(std::integral_constant<std::size_t, 3>{}); break;
    case 4: f(std::integral_constant<std::size_t, 4>{}); break;
    case 6: f(std::integral_constant<std::size_t, 6>{}); break;
    case 8: f(std::integral_constant<std::size_t, 8>{}); break;
    case 12: f(std::integral_constant<std::size_t, 12>{}); break;
    case 16: f(std::integral_constant<std::size_t, 16>{}); break;
    default: break;
  }
}

unsigned char* bytes_of(RasterImage& image) {
  return std::visit([](auto& samples) { return reinterpret_cast<unsigned char*>(samples.data()); }, image.samples);
}

template <std::size_t N>
void place_rows(const unsigned char* rows, std::size_t first_row, std::size_t row_count, std::size_t width,
                const Placement& at, unsigned char* upright) {
  // Column by column across the batch: for a turn, the batch's pixels of one column are neighbours in
  // one upright row.
  for (std::size_t x = 0; x < width; ++x) {
    std::ptrdiff_t to =
        at.origin + static_cast<std::ptrdiff_t>(x) * at.step_x + static_cast<std::ptrdiff_t>(first_row) * at.step_y;
    const unsigned char* from = rows + x * N;
    for (std::size_t r = 0; r < row_count; ++r, to += at.step_y, from += width * N) {
      std::memcpy(upright + to * static_cast<std::ptrdiff_t>(N), from, N);
    }
  }
}

}  // namespace

void place_stored_rows(const unsigned char* rows, std::size_t first_row, std::size_t row_count, std::size_t width,
                       std::size_t height, std::size_t pixel_bytes, std::uint16_t orientation,
                       unsigned char* upright) noexcept {
  if (orientation < 2 || orientation > 8) {
    std::memcpy(upright + first_row * width * pixel_bytes, rows, row_count * width * pixel_bytes);
    return;
  }
  const Placement at = placement(orientation, width, height);
  if (!orientation_swaps_sides(orientation)) {
    // Rows stay rows: whole-row copies (reversed for the mirrors).
    for (std::size_t r = 0; r < row_count; ++r) {
      const unsigned char* from = rows + r * width * pixel_bytes;
      const std::ptrdiff_t start = at.origin + static_cast<std::ptrdiff_t>(first_row + r) * at.step_y;
      if (at.step_x == 1) {
        std::memcpy(upright + start * static_cast<std::ptrdiff_t>(pixel_bytes), from, width * pixel_bytes);
      } else {
        for (std::size_t x = 0; x < width; ++x) {
          std::memcpy(upright + (start - static_cast<std::ptrdiff_t>(x)) * static_cast<std::ptrdiff_t>(pixel_bytes),
                      from + x * pixel_bytes, pixel_bytes);
        }
      }
    }
    return;
  }
  with_pixel_size(pixel_bytes,
                  [&](auto n) { place_rows<decltype(n)::value>(rows, first_row, row_count, width, at, upright); });
}

Result<RasterImage> apply_orientation(RasterImage image, std::uint16_t orientation) {
  if (orientation < 2 || orientation > 8 || image.width == 0 || image.height == 0) return image;
  const std::size_t pixel_bytes = image.channels() * bytes_per_sample(sample_type(image.layout));
  const std::size_t width = image.width;
  const std::size_t height = image.height;
  if (orientation <= 4) {
    // Mirrors and the half turn keep the size: done in place, without a second picture.
    unsigned char* data = bytes_of(image);
    with_pixel_size(pixel_bytes, [&](auto n) { in_place<decltype(n)::value>(orientation, data, width, height); });
    return image;
  }
  FENNOW_ASSIGN_OR_RETURN(auto turned, RasterImage::allocate(image.layout, image.height, image.width));
  const unsigned char* source = bytes_of(image);
  unsigned char* target = bytes_of(turned);
  with_pixel_size(pixel_bytes,
                  [&](auto n) { transform<decltype(n)::value>(orientation, source, target, width, height); });
  return turned;
}

}  // namespace fennow::engine
