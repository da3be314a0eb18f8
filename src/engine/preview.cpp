/*
 * Renders a picture file as a small JPEG preview and wraps bytes in a data URL.
 * render_before_preview loads the file and shrinks it so its long edge is at most long_edge, never
 * enlarging it. It then passes the picture through prepare_for_encoder for JPEG with white as the
 * colour and encodes it at kBeforePreviewQuality. Running out of memory anywhere on that path
 * becomes processing_error. encode_data_url uses the local base64 encoder.
 */
#include <array>
#include <utility>

#include "encode/encode.hpp"
#include "engine/engine.hpp"
#include "pixels/prepare.hpp"
#include "pixels/resize.hpp"

namespace fennow::engine {

namespace {

constexpr std::uint8_t kBeforePreviewQuality = 92;  // 4:4:4 sampling for RGB

std::string base64(std::span<const std::uint8_t> bytes) {
  static constexpr std::array<char, 64> alphabet = {
      'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L', 'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V',
      'W', 'X', 'Y', 'Z', 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q', 'r',
      's', 't', 'u', 'v', 'w', 'x', 'y', 'z', '0', '1', '2', '3', '4', '5', '6', '7', '8', '9', '+', '/'};
  std::string text;
  // Four characters per started group of three bytes: 5 bytes reserve 8.
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // 24 bits, cut into four 6-bit alphabet indices, highest first.
    const std::uint32_t triple = std::uint32_t{bytes[i]} << 16 | std::uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    text += alphabet[triple >> 18 & 63];
    text += alphabet[triple >> 12 & 63];
    text += alphabet[triple >> 6 & 63];
    text += alphabet[triple & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two leftover bytes, padded with zero bits. One byte {0xFF} gives triple 0xFF0000,
    // indices 63 and 48, so the output is "/w==". Two bytes give three characters and one '='.
    const std::uint32_t triple = std::uint32_t{bytes[i]} << 16 | (rest == 2 ? std::uint32_t{bytes[i + 1]} << 8 : 0u);
    text += alphabet[triple >> 18 & 63];
    text += alphabet[triple >> 12 & 63];
    text += rest == 2 ? alphabet[triple >> 6 & 63] : '=';
    text += '=';
  }
  return text;
}

}  // namespace

Result<std::vector<std::uint8_t>> render_before_preview(const std::filesystem::path& path, std::uint32_t long_edge) {
  try {
    FENNOW_ASSIGN_OR_RETURN(auto decoded, load_image(path));
    ResizeMode mode;
    mode.mode = ResizeMode::Kind::LongEdge;
    mode.pixels = long_edge;
    FENNOW_ASSIGN_OR_RETURN(auto resized, resize_image(std::move(decoded.image), mode));
    const RasterImage prepared = prepare_for_encoder(std::move(resized), EncodeFormat::Jpeg, Rgb8Color{255, 255, 255});
    return encode_image(prepared, EncodeFormat::Jpeg, kBeforePreviewQuality);
  } catch (const std::bad_alloc&) {
    return make_error("processing_error", "Out of memory while rendering the preview");
  }
}

std::string encode_data_url(std::string_view media_type, std::span<const std::uint8_t> bytes) {
  std::string url = "data:";
  url += media_type;
  url += ";base64,";
  url += base64(bytes);
  return url;
}

}  // namespace fennow::engine
