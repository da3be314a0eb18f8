/*
 * Sends an image to the JPEG, PNG or WebP encoder and turns every failure, thrown exceptions
 * included, into an encode_failed error; check_encodable_size lets callers refuse a JPEG or WebP
 * output by its side length before any pixels are decoded.
 */
#include "encode/encode.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <string>

namespace fennow::engine {

namespace {

constexpr std::uint32_t kMaxJpegSide = 65500;  // libjpeg's JPEG_MAX_DIMENSION
constexpr std::uint32_t kMaxWebpSide = 16383;

}  // namespace

Status check_encodable_size(EncodeFormat encoder, std::uint32_t width, std::uint32_t height) {
  // Only the longer side is compared: a 20000 × 100 picture passes for JPEG but fails for WebP;
  // PNG is not checked here.
  const std::uint32_t side = std::max(width, height);
  if (encoder == EncodeFormat::Jpeg && side > kMaxJpegSide) return make_error("encode_failed", "JPEG encoder failed");
  if (encoder == EncodeFormat::Webp && side > kMaxWebpSide)
    return make_error("too_large_for_webp", "WebP supports at most 16383 pixels per side");
  return {};
}

Result<std::vector<std::uint8_t>> encode_image(const RasterImage& image, EncodeFormat encoder, std::uint8_t quality) {
  try {
    switch (encoder) {
      case EncodeFormat::Jpeg: return encode_jpeg(image, quality);
      case EncodeFormat::Png: return encode_png(image);
      case EncodeFormat::Webp: return encode_webp(image, quality);
    }
    // Reached only for a value outside the three enumerators.
    return make_error("encode_failed", "Unknown output format");
  } catch (const std::bad_alloc&) {
    // Every encoder failure is this image's encode_failed, exhaustion included; the text lets the
    // batch report it as out of memory.
    return make_error("encode_failed", "Out of memory (allocation failed) while encoding");
  } catch (const std::exception& e) {
    // Any other standard exception keeps its own message after the prefix.
    return make_error("encode_failed", std::string("Encoder failed: ") + e.what());
  }
}

}  // namespace fennow::engine
