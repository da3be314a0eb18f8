/*
 * Builds the optimiser's starting PngImage. view_raster maps the four 8-bit layouts onto PNG
 * colour types and views the caller's samples without a copy, so the RasterImage must outlive the
 * view; allocate_rows sizes buffers for reduced images.
 */
#include "encode/png_optimize/png_image.hpp"

namespace fennow::engine::png_optimize {

std::optional<PngImage> view_raster(const RasterImage& image) {
  PngImage view;
  switch (image.layout) {
    case PixelLayout::L8: view.colour_type = ColourType::Grey; break;
    case PixelLayout::La8: view.colour_type = ColourType::GreyAlpha; break;
    case PixelLayout::Rgb8: view.colour_type = ColourType::Rgb; break;
    case PixelLayout::Rgba8: view.colour_type = ColourType::Rgba; break;
    default: return std::nullopt;
  }
  const auto count = checked_sample_count(image.width, image.height, image.layout);
  // The samples must be 8-bit and exactly fill width × height × channels.
  if (!count || !std::holds_alternative<std::vector<std::uint8_t>>(image.samples) || image.u8().size() != *count) {
    return std::nullopt;
  }
  view.width = image.width;
  view.height = image.height;
  view.bit_depth = 8;
  view.view_rows(image.u8());
  return view;
}

std::optional<std::vector<std::uint8_t>> allocate_rows(std::uint32_t width, std::uint32_t height,
                                                       unsigned bits_per_pixel) {
  // Both sides are below 2^32 and bits_per_pixel is at most 64, so the products fit 64 bits once the
  // row is checked against the limit.
  const std::uint64_t row = (std::uint64_t{width} * bits_per_pixel + 7) / 8;
  if (width == 0 || height == 0 || row > kMaxAllocationBytes || row * height > kMaxAllocationBytes) {
    return std::nullopt;
  }
  // The buffer is zero-filled. For example, width 3 at 2 bits per pixel gives (6 + 7) / 8 = 1 byte
  // per row.
  return std::vector<std::uint8_t>(static_cast<std::size_t>(row * height));
}

}  // namespace fennow::engine::png_optimize
