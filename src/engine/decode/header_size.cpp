/*
 * Reads a picture's stored width and height straight from its header bytes, without decoding.
 * header_size picks a per-format reader by InputFormat. The byte helpers combine into wider
 * little- and big-endian integers. Each reader checks enough length for the fields it reads first,
 * and gives nothing for headers it cannot parse. TIFF and HEIC always give nothing here.
 */
#include "engine/decode/header_size.hpp"

#include <algorithm>
#include <cstdlib>

namespace fennow::engine {

namespace {

// Nothing is bounds-checked here, so callers first make sure bytes at through at+n-1 exist; for
// example, bytes 0x34 0x12 read as 0x1234.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8);
}
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | (std::uint32_t{b[at + 2]} << 16);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le24(b, at) | (std::uint32_t{b[at + 3]} << 24);
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) { return (std::uint32_t{b[at]} << 8) | b[at + 1]; }
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) { return (be16(b, at) << 16) | be16(b, at + 2); }

std::optional<HeaderSize> png_size(std::span<const std::uint8_t> b) {
  // The 8-byte signature and IHDR's length and type come first, so the big-endian width and height
  // sit at 16 and 20.
  if (b.size() < 24) return std::nullopt;
  return HeaderSize{be32(b, 16), be32(b, 20)};
}

// The first start-of-frame marker after the segments before it.
std::optional<HeaderSize> jpeg_size(std::span<const std::uint8_t> b) {
  // Starts past the two start-of-image bytes.
  std::size_t at = 2;
  while (at + 4 <= b.size()) {
    if (b[at] != 0xFF) return std::nullopt;
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // Every marker from C0 to CF starts a frame except C4, C8 and CC.
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (frame) {
      if (at + 9 > b.size()) return std::nullopt;
      // After the segment length (2) and precision (1) comes the height at +5, then the width at
      // +7.
      return HeaderSize{be16(b, at + 7), be16(b, at + 5)};
    }
    // These markers carry no length field.
    if (marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // scan data before any frame
    // The length counts its own two bytes; for example, a length of 16 at 2 puts the next marker
    // at 20.
    at += 2 + be16(b, at + 2);
  }
  return std::nullopt;
}

// The logical screen, grown by the first frame where it reaches beyond it (as the decoder does).
std::optional<HeaderSize> gif_size(std::span<const std::uint8_t> b) {
  if (b.size() < 13) return std::nullopt;
  HeaderSize size{le16(b, 6), le16(b, 8)};
  std::size_t at = 13;
  // When bit 7 is set, the global table holds 2^(n+1) three-byte entries; for example, n=7 gives
  // 768 bytes.
  if ((b[10] & 0x80) != 0) at += 3 * (std::size_t{2} << (b[10] & 0x07));
  while (at < b.size()) {
    if (b[at] == 0x21) {  // extension: label, then sub-blocks
      at += 2;
      while (at < b.size() && b[at] != 0) at += std::size_t{b[at]} + 1;
      ++at;
      continue;
    }
    if (b[at] != 0x2C || at + 9 > b.size()) break;
    // For example, a screen 100 wide with a frame at left 90 and 20 wide becomes 110.
    size.width = std::max(size.width, le16(b, at + 1) + le16(b, at + 5));
    size.height = std::max(size.height, le16(b, at + 3) + le16(b, at + 7));
    break;
  }
  return size;
}

std::optional<HeaderSize> webp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 30) return std::nullopt;
  const auto chunk = [&](const char* fourcc) { return std::equal(fourcc, fourcc + 4, b.begin() + 12); };
  if (chunk("VP8X")) return HeaderSize{le24(b, 24) + 1, le24(b, 27) + 1};
  if (chunk("VP8L")) {
    // After the 0x2F signature byte come 14 bits of width-1, then 14 bits of height-1.
    const std::uint32_t bits = le32(b, 21);
    return HeaderSize{(bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1};
  }
  // The top two bits of each field are scaling bits and are masked off.
  if (chunk("VP8 ")) return HeaderSize{le16(b, 26) & 0x3FFF, le16(b, 28) & 0x3FFF};
  return std::nullopt;
}

std::optional<HeaderSize> bmp_size(std::span<const std::uint8_t> b) {
  if (b.size() < 26 || le32(b, 14) < 40) return std::nullopt;  // only the Windows headers with 32-bit sides
  const auto height = static_cast<std::int32_t>(le32(b, 22));
  return HeaderSize{le32(b, 18),
                    height < 0 ? 0u - static_cast<std::uint32_t>(height) : static_cast<std::uint32_t>(height)};
}

}  // namespace

std::optional<HeaderSize> header_size(std::span<const std::uint8_t> file, InputFormat format) {
  switch (format) {
    case InputFormat::Png: return png_size(file);
    case InputFormat::Jpeg: return jpeg_size(file);
    case InputFormat::Gif: return gif_size(file);
    case InputFormat::Webp: return webp_size(file);
    case InputFormat::Bmp: return bmp_size(file);
    case InputFormat::Tiff:
    case InputFormat::Heic: break;
  }
  return std::nullopt;
}

}  // namespace fennow::engine
