#pragma once
// What each format decoder hands back to load_image. Decoders work on the file's bytes in memory,
// refuse empty or over-limit pictures with decode_failed before allocating them, and never print.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/types.hpp"

namespace fennow::engine {

struct DecoderOutput {
  RasterImage image;                              // as stored: not yet turned upright or colour-converted
                                                  // (unless orientation is 1 or color_converted says so)
  std::optional<std::vector<std::uint8_t>> icc;   // embedded ICC profile
  std::optional<std::vector<std::uint8_t>> exif;  // EXIF block in TIFF form
  std::uint16_t orientation = 1;                  // EXIF orientation 1..8 (1 where the format has none)
  bool color_converted = false;                   // the decoder already went through the profile to sRGB
};

[[nodiscard]] Result<DecoderOutput> decode_jpeg(std::span<const std::uint8_t> file);
[[nodiscard]] Result<DecoderOutput> decode_png(std::span<const std::uint8_t> file);
[[nodiscard]] Result<DecoderOutput> decode_webp(std::span<const std::uint8_t> file);
[[nodiscard]] Result<DecoderOutput> decode_gif(std::span<const std::uint8_t> file);
[[nodiscard]] Result<DecoderOutput> decode_bmp(std::span<const std::uint8_t> file);
[[nodiscard]] Result<DecoderOutput> decode_tiff(std::span<const std::uint8_t> file);

}  // namespace fennow::engine
