#include "engine/types.hpp"

#include <limits>
#include <string>

#include "buffers.hpp"

namespace fennow::engine {

std::string_view extension(EncodeFormat format) noexcept {
  switch (format) {
    case EncodeFormat::Jpeg: return "jpg";
    case EncodeFormat::Png: return "png";
    case EncodeFormat::Webp: return "webp";
  }
  return "";
}

std::string_view media_type(EncodeFormat format) noexcept {
  switch (format) {
    case EncodeFormat::Jpeg: return "image/jpeg";
    case EncodeFormat::Png: return "image/png";
    case EncodeFormat::Webp: return "image/webp";
  }
  return "";
}

std::optional<std::size_t> checked_sample_count(std::uint64_t width, std::uint64_t height, PixelLayout layout,
                                                std::size_t max_bytes) noexcept {
  if (width == 0 || height == 0 || width > std::numeric_limits<std::uint32_t>::max() ||
      height > std::numeric_limits<std::uint32_t>::max()) {
    return std::nullopt;
  }
  const std::uint64_t channels = channel_count(layout);
  const std::uint64_t sample_bytes = bytes_per_sample(sample_type(layout));
  // Both sides are below 2^32, so the pixel count fits 64 bits; past the limit it is refused before
  // the multiplication by the pixel size could overflow.
  const std::uint64_t pixels = width * height;
  if (pixels > max_bytes || pixels * channels * sample_bytes > max_bytes) return std::nullopt;
  return static_cast<std::size_t>(width * height * channels);
}

std::size_t RasterImage::sample_count() const noexcept {
  return std::visit([](const auto& v) { return v.size(); }, samples);
}

AppError cancelled_error() { return make_error("cancelled", "Processing cancelled"); }

Status check_cancelled(const CancelProbe& is_cancelled) {
  if (is_cancelled && is_cancelled()) return cancelled_error();
  return {};
}

// Decoded pictures and the colour, orientation and resize steps' outputs come from here, so their large
// buffers get the same page treatment (the 8-bit reduction and the encoder's layout make plain vectors).
Result<RasterImage> RasterImage::allocate(PixelLayout layout, std::uint32_t width, std::uint32_t height,
                                          std::size_t max_bytes) {
  const auto count = checked_sample_count(width, height, layout, max_bytes);
  if (!count) {
    return make_error("decode_failed", "Image dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                                           " are empty or exceed the memory limit");
  }
  RasterImage image;
  image.layout = layout;
  image.width = width;
  image.height = height;
  switch (sample_type(layout)) {
    case SampleType::U8: image.samples = zeroed_buffer<std::uint8_t>(*count); break;
    case SampleType::U16: image.samples = zeroed_buffer<std::uint16_t>(*count); break;
    case SampleType::F32: image.samples = zeroed_buffer<float>(*count); break;
  }
  return image;
}

}  // namespace fennow::engine
