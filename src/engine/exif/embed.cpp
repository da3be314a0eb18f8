#include "exif/containers.hpp"
#include "exif/exif.hpp"
#include "format_table.hpp"

namespace fennow::engine {

std::vector<std::uint8_t> embed_exif(std::vector<std::uint8_t> file, std::span<const std::uint8_t> block) {
  try {
    std::optional<std::vector<std::uint8_t>> embedded;
    if (has_signature(InputFormat::Jpeg, file)) {
      embedded = containers::embed_in_jpeg(file, block);
    } else if (has_signature(InputFormat::Png, file)) {
      embedded = containers::embed_in_png(file, block);
    } else if (has_signature(InputFormat::Webp, file)) {
      embedded = containers::embed_in_webp(file, block);
    }
    if (embedded) return std::move(*embedded);
  } catch (...) {  // only allocation can fail; the file stays as it was
  }
  return file;
}

std::size_t exif_embedding_overhead(EncodeFormat encoder, std::span<const std::uint8_t> block) {
  const std::size_t size = block.size();
  switch (encoder) {
    case EncodeFormat::Jpeg: return size <= containers::kJpegMaxBlock ? size + containers::kJpegApp1Framing : 0;
    case EncodeFormat::Png: return size <= containers::kPngMaxBlock ? size + containers::kPngChunkFraming : 0;
    case EncodeFormat::Webp:
      // Counts the VP8X chunk a simple (opaque lossy) file gains; a file with alpha already has one.
      if (size > 0xFFFFFFFFU - 64) return 0;
      return size + (size & 1U) + containers::kWebpChunkFraming + containers::kWebpVp8xChunkBytes;
  }
  return 0;
}

}  // namespace fennow::engine
