#pragma once
// Segment and chunk editors that put an EXIF block into an encoded file. Hand-written because the image
// libraries either cannot add metadata to finished bytes or place and frame it their own way. Each
// editor gives the new file, or nothing when the file does not split cleanly into its segments or chunks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "exif/exif.hpp"

namespace fennow::engine::containers {

using Bytes = std::vector<std::uint8_t>;
using View = std::span<const std::uint8_t>;

// Framing each editor adds around the block (our encoders write no EXIF, so nothing is removed).
inline constexpr std::size_t kJpegApp1Framing = 2 + 2 + kExifPrefix.size();  // marker, length, prefix
inline constexpr std::size_t kJpegMaxBlock = 65535 - 2 - 6;                  // the APP1 length field counts itself
inline constexpr std::size_t kPngChunkFraming = 4 + 4 + 4;                   // length, type, CRC
inline constexpr std::size_t kPngMaxBlock = 0x7FFFFFFF;
inline constexpr std::size_t kWebpChunkFraming = 4 + 4;     // fourcc, size (+ pad byte for odd sizes)
inline constexpr std::size_t kWebpVp8xChunkBytes = 8 + 10;  // added to a simple file only

[[nodiscard]] std::optional<Bytes> embed_in_jpeg(View file, View block);
[[nodiscard]] std::optional<Bytes> embed_in_png(View file, View block);
[[nodiscard]] std::optional<Bytes> embed_in_webp(View file, View block);

}  // namespace fennow::engine::containers
