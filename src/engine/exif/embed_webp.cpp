/*
 * Rewrites a WebP file with a new EXIF chunk. It checks the RIFF size against the file length,
 * splits the body into chunks that view the input, and drops existing EXIF chunks. An extended
 * file keeps its VP8X with the Exif flag added. A simple one gets a VP8X built from the canvas
 * read out of its VP8 or VP8L header. The file is then rebuilt with a fresh RIFF size: the new
 * VP8X, the kept chunks in order, and EXIF last.
 */
#include <algorithm>
#include <array>
#include <cstring>

#include "exif/containers.hpp"
#include "format_table.hpp"

namespace fennow::engine::containers {
namespace {

constexpr std::size_t kRiffHeaderBytes = 12;  // "RIFF", size, "WEBP"
constexpr std::uint8_t kFlagAlpha = 0x10;
constexpr std::uint8_t kFlagExif = 0x08;
constexpr std::uint8_t kFlagIcc = 0x20;

struct Chunk {
  std::array<std::uint8_t, 4> fourcc{};
  // Views into the input file, so the chunks must not outlive it.
  View data;
};

bool is(const Chunk& chunk, const char (&name)[5]) noexcept { return std::memcmp(chunk.fourcc.data(), name, 4) == 0; }

// Little-endian; the caller must leave four bytes from at onward.
std::uint32_t le32(View bytes, std::size_t at) noexcept {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

void put_le(Bytes& out, std::uint32_t value, int bytes) {
  for (int index = 0; index < bytes; ++index) out.push_back(static_cast<std::uint8_t>((value >> (8 * index)) & 0xFF));
}

struct Canvas {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool alpha = false;
};

// The canvas of a simple file, from its VP8 key frame header or its VP8L header.
std::optional<Canvas> canvas_of(const Chunk& chunk) noexcept {
  const View data = chunk.data;
  if (is(chunk, "VP8 ")) {
    if (data.size() < 10 || (data[0] & 1U) != 0 || data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) {
      return std::nullopt;
    }
    // Keeps the low 14 bits of each 16-bit field: bytes 0x40 and 0x41 give 0x4140, masked to 320.
    const std::uint32_t width = (std::uint32_t{data[6]} | (std::uint32_t{data[7]} << 8)) & 0x3FFF;
    const std::uint32_t height = (std::uint32_t{data[8]} | (std::uint32_t{data[9]} << 8)) & 0x3FFF;
    if (width == 0 || height == 0) return std::nullopt;
    return Canvas{width, height, false};
  }
  if (is(chunk, "VP8L")) {
    if (data.size() < 5 || data[0] != 0x2F) return std::nullopt;
    const std::uint32_t bits = le32(data, 1);
    if ((bits >> 29) != 0) return std::nullopt;  // version 0 only
    // Width and height are stored minus one in 14 bits each, with alpha in bit 28: a stored width
    // of 0x3FFF means 16384 pixels.
    return Canvas{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1, ((bits >> 28) & 1U) != 0};
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> embed_in_webp(View file, View block) {
  if (!has_signature(InputFormat::Webp, file) || block.size() > 0xFFFFFFFFU) return std::nullopt;
  // 64-bit so that 8 plus a full 32-bit size cannot wrap.
  const std::uint64_t riff_end = std::uint64_t{8} + le32(file, 4);
  // The RIFF size must describe the file exactly, so trailing bytes are refused.
  if (riff_end < kRiffHeaderBytes || riff_end != file.size()) return std::nullopt;

  std::vector<Chunk> chunks;
  std::size_t at = kRiffHeaderBytes;
  while (at < file.size()) {
    if (file.size() - at < 8) return std::nullopt;
    Chunk chunk;
    std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), 4, chunk.fourcc.begin());
    const std::uint64_t size = le32(file, at + 4);
    // The size counts data only, and it must fit after the 8-byte header.
    if (size > file.size() - at - 8) return std::nullopt;
    chunk.data = file.subspan(at + 8, static_cast<std::size_t>(size));
    // The pad byte of an odd chunk; a writer may leave out the very last one.
    at = std::min<std::size_t>(at + 8 + static_cast<std::size_t>(size) + (size & 1U), file.size());
    chunks.push_back(chunk);
  }
  std::erase_if(chunks, [](const Chunk& chunk) { return is(chunk, "EXIF"); });

  // A simple file becomes an extended one; an extended one gains the Exif flag.
  std::array<std::uint8_t, 10> new_vp8x{};
  bool add_vp8x = false;
  const auto vp8x = std::find_if(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return is(chunk, "VP8X"); });
  std::size_t vp8x_index = chunks.size();
  if (vp8x != chunks.end()) {
    if (vp8x->data.size() < new_vp8x.size()) return std::nullopt;
    // Taken after the EXIF chunks are erased, so the index matches the list that is written.
    vp8x_index = static_cast<std::size_t>(vp8x - chunks.begin());
  } else {
    const auto image = std::find_if(chunks.begin(), chunks.end(),
                                    [](const Chunk& chunk) { return is(chunk, "VP8 ") || is(chunk, "VP8L"); });
    if (image == chunks.end()) return std::nullopt;
    const auto canvas = canvas_of(*image);
    if (!canvas) return std::nullopt;
    const bool has_icc =
        std::any_of(chunks.begin(), chunks.end(), [](const Chunk& chunk) { return is(chunk, "ICCP"); });
    // A lossless bitstream that uses alpha must say so in the flags too, or readers take the file as opaque.
    new_vp8x[0] = static_cast<std::uint8_t>(kFlagExif | (has_icc ? kFlagIcc : 0) | (canvas->alpha ? kFlagAlpha : 0));
    // Width minus one and height minus one as 24-bit little-endian values in bytes 4 to 9: width
    // 320 becomes 0x3F, 0x01, 0x00.
    for (int index = 0; index < 3; ++index) {
      new_vp8x[static_cast<std::size_t>(4 + index)] =
          static_cast<std::uint8_t>(((canvas->width - 1) >> (8 * index)) & 0xFF);
      new_vp8x[static_cast<std::size_t>(7 + index)] =
          static_cast<std::uint8_t>(((canvas->height - 1) >> (8 * index)) & 0xFF);
    }
    add_vp8x = true;
  }

  // Every chunk costs 8 header bytes, plus its data, plus a pad byte when the data length is odd:
  // a 101-byte block adds 110.
  std::uint64_t total =
      kRiffHeaderBytes + (add_vp8x ? kWebpVp8xChunkBytes : 0) + kWebpChunkFraming + block.size() + (block.size() & 1U);
  for (const auto& chunk : chunks) total += kWebpChunkFraming + chunk.data.size() + (chunk.data.size() & 1U);
  // The RIFF size field counts everything after the tag and the field itself, so total - 8 must
  // fit in 32 bits.
  if (total - 8 > 0xFFFFFFFFU) return std::nullopt;

  Bytes out;
  out.reserve(static_cast<std::size_t>(total));
  out.insert(out.end(), {'R', 'I', 'F', 'F'});
  put_le(out, static_cast<std::uint32_t>(total - 8), 4);
  out.insert(out.end(), {'W', 'E', 'B', 'P'});
  const auto put_chunk = [&](std::span<const std::uint8_t, 4> fourcc, View data, std::optional<std::uint8_t> flags) {
    out.insert(out.end(), fourcc.begin(), fourcc.end());
    put_le(out, static_cast<std::uint32_t>(data.size()), 4);
    const std::size_t data_at = out.size();
    out.insert(out.end(), data.begin(), data.end());
    // Overwrites the first data byte, which holds the VP8X flags; only VP8X chunks get flags, and
    // they hold at least 10 bytes.
    if (flags) out[data_at] = *flags;
    if ((data.size() & 1U) != 0) out.push_back(0);
  };
  constexpr std::array<std::uint8_t, 4> kVp8x{'V', 'P', '8', 'X'};
  constexpr std::array<std::uint8_t, 4> kExif{'E', 'X', 'I', 'F'};
  // The new VP8X leads the file: the extended format wants it as the first chunk.
  if (add_vp8x) put_chunk(kVp8x, new_vp8x, std::nullopt);
  for (std::size_t index = 0; index < chunks.size(); ++index) {
    const auto& chunk = chunks[index];
    std::optional<std::uint8_t> flags;
    // Keeps the existing flags and adds Exif.
    if (index == vp8x_index) flags = static_cast<std::uint8_t>(chunk.data[0] | kFlagExif);
    put_chunk(chunk.fourcc, chunk.data, flags);
  }
  put_chunk(kExif, block, std::nullopt);
  return out;
}

}  // namespace fennow::engine::containers
