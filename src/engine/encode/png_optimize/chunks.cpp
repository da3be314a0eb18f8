/*
 * Assembles a PNG file around an already compressed zlib stream: the signature, IHDR, PLTE and
 * tRNS for indexed pictures or a tRNS colour key for others, the stream cut into IDAT chunks of at
 * most 2^31 - 1 bytes, then IEND. file_overhead counts the non-stream bytes for the same image
 * with a single IDAT, sharing trns_entries with the writer so both agree on the tRNS length. Every
 * chunk goes through put_chunk, which adds the big-endian length and a CRC-32 from libdeflate.
 */
#include "encode/png_optimize/chunks.hpp"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <limits>

namespace fennow::engine::png_optimize {
namespace {

constexpr std::array<std::uint8_t, 8> kSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// The format's largest chunk length.
constexpr std::size_t kMaxChunkData = 0x7fffffff;

// Writes the value big-endian, most significant byte first, as PNG requires.
void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 24));
  out.push_back(static_cast<std::uint8_t>(value >> 16));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

// The length field counts the data only, so a chunk costs 12 bytes beyond its data, e.g. IHDR's 13
// bytes make a 25-byte chunk.
void put_chunk(std::vector<std::uint8_t>& out, const char (&type)[5], std::span<const std::uint8_t> data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t type_at = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  // The CRC covers the type and the data.
  put_u32(out, libdeflate_crc32(0, out.data() + type_at, 4 + data.size()));
}

// Trailing fully opaque entries are trimmed, e.g. alphas {0, 128, 255, 255} give 2; an all-opaque
// palette gives 0, and then no tRNS chunk is written.
std::size_t trns_entries(const PngImage& image) noexcept {
  std::size_t entries = image.palette.size();
  while (entries > 0 && image.palette[entries - 1].a == 255) --entries;
  return entries;
}

}  // namespace

std::size_t file_overhead(const PngImage& image) noexcept {
  // Signature 8, IHDR 12 + 13, one empty IDAT frame 12, IEND 12.
  std::size_t size = kSignature.size() + (12 + 13) + 12 + 12;
  if (image.colour_type == ColourType::Indexed) {
    size += 12 + 3 * image.palette.size();
    if (const std::size_t entries = trns_entries(image); entries > 0) size += 12 + entries;
  } else if (image.transparent_key) {
    // A colour key holds one 16-bit sample for grey and three for RGB.
    size += 12 + (image.colour_type == ColourType::Grey ? 2 : 6);
  }
  return size;
}

std::optional<std::vector<std::uint8_t>> write_png_file(const PngImage& image,
                                                        std::span<const std::uint8_t> zlib_stream) {
  // PNG requires each side to be between 1 and 2^31 - 1.
  if (image.width == 0 || image.height == 0 || image.width > kMaxChunkData || image.height > kMaxChunkData) {
    return std::nullopt;
  }
  const bool indexed = image.colour_type == ColourType::Indexed;
  // An indexed picture needs 1 to 256 palette entries.
  if (indexed && (image.palette.empty() || image.palette.size() > 256)) return std::nullopt;

  // Ceiling division with at least one chunk, e.g. a stream of 2^31 bytes needs 2 IDAT chunks and
  // an empty stream 1.
  const std::size_t idat_chunks = std::max<std::size_t>(1, (zlib_stream.size() + kMaxChunkData - 1) / kMaxChunkData);
  std::vector<std::uint8_t> out;
  out.reserve(kSignature.size() + 25 + 12 + 3 * 256 + 12 + 256 + 12 * idat_chunks + zlib_stream.size() + 12);
  out.insert(out.end(), kSignature.begin(), kSignature.end());

  std::vector<std::uint8_t> header;
  put_u32(header, image.width);
  put_u32(header, image.height);
  header.push_back(image.bit_depth);
  header.push_back(static_cast<std::uint8_t>(image.colour_type));
  header.insert(header.end(), {0, 0, 0});  // deflate, adaptive filtering, not interlaced
  put_chunk(out, "IHDR", header);

  if (indexed) {
    std::vector<std::uint8_t> colours;
    std::vector<std::uint8_t> alphas;
    for (const PaletteEntry& entry : image.palette) colours.insert(colours.end(), {entry.r, entry.g, entry.b});
    // Entries past the last translucent one default to opaque.
    for (std::size_t i = 0; i < trns_entries(image); ++i) alphas.push_back(image.palette[i].a);
    put_chunk(out, "PLTE", colours);
    if (!alphas.empty()) put_chunk(out, "tRNS", alphas);
  } else if (image.transparent_key) {
    std::vector<std::uint8_t> key;
    const std::size_t samples = image.colour_type == ColourType::Grey ? 1 : 3;
    for (std::size_t i = 0; i < samples; ++i) {
      // Each key sample is written as 16 bits, high byte first.
      key.push_back(static_cast<std::uint8_t>((*image.transparent_key)[i] >> 8));
      key.push_back(static_cast<std::uint8_t>((*image.transparent_key)[i]));
    }
    put_chunk(out, "tRNS", key);
  }

  // The at == 0 test makes an empty stream still produce one empty IDAT chunk; otherwise the
  // stream is cut into pieces of at most kMaxChunkData bytes.
  for (std::size_t at = 0; at < zlib_stream.size() || at == 0; at += kMaxChunkData) {
    put_chunk(out, "IDAT", zlib_stream.subspan(at, std::min(kMaxChunkData, zlib_stream.size() - at)));
    if (zlib_stream.empty()) break;
  }
  put_chunk(out, "IEND", {});
  return out;
}

}  // namespace fennow::engine::png_optimize
