/*
 * Reads just enough of each supported format's header through a ByteSource to give the picture's
 * width, height, the pixel layout the decoder will produce, and an estimate of extra bytes the
 * decoder needs beside that picture. read_picture_header dispatches by format to one reader per
 * format, and HEIC goes to read_heic_header. Each reader answers nullopt when the bytes it needs
 * are missing or malformed, and the readers here pass their numbers through picture(), which
 * rejects zero or over-32-bit sides. Walks over markers, GIF blocks and IFD entries stop after
 * kMaxSteps.
 */
#include "decode/picture_header.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

#include "decode/byte_order.hpp"
#include "decode/heic.hpp"

namespace fennow::engine {
namespace {

// Markers, boxes and IFD entries looked at before giving up: headers state the size early, and a
// hostile file must not make the reading long.
constexpr int kMaxSteps = 4096;

// True only when all N bytes arrived; a short read at the end of the file counts as failure.
template <std::size_t N>
bool read_exact(ByteSource& source, std::uint64_t offset, std::array<std::uint8_t, N>& out) {
  return source.read_at(offset, out) == N;
}

std::optional<PictureHeader> picture(std::uint64_t width, std::uint64_t height, PixelLayout layout,
                                     std::uint64_t extra = 0) {
  // Both sides must be at least 1 and fit 32 bits; a GIF screen grown to 70000 still passes, while
  // 0 from a damaged header does not.
  if (width == 0 || height == 0 || width > UINT32_MAX || height > UINT32_MAX) return std::nullopt;
  return PictureHeader{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), layout, extra};
}

std::optional<PictureHeader> png_header(ByteSource& source) {
  // The bytes start right after the 8-byte signature, which is not checked here: 0–3 chunk length,
  // 4–7 type, 8–15 width and height, 16 bit depth, 17 colour type.
  std::array<std::uint8_t, 18> ihdr{};  // length, "IHDR", width, height, depth, colour type
  if (!read_exact(source, 8, ihdr) ||
      big_endian_32(ihdr.data() + 4) != big_endian_32(reinterpret_cast<const std::uint8_t*>("IHDR"))) {
    return std::nullopt;
  }
  // Only depth 16 gives 16-bit layouts; depths 1, 2 and 4 fall into the 8-bit ones.
  const bool deep = ihdr[16] == 16;
  PixelLayout layout = deep ? PixelLayout::Rgba16 : PixelLayout::Rgba8;  // palette: with alpha where it has some
  // Colour types 3, 6 and any unlisted value keep the RGBA default set above.
  switch (ihdr[17]) {
    case 0: layout = deep ? PixelLayout::L16 : PixelLayout::L8; break;
    case 2: layout = deep ? PixelLayout::Rgb16 : PixelLayout::Rgb8; break;
    case 4: layout = deep ? PixelLayout::La16 : PixelLayout::La8; break;
    default: break;
  }
  return picture(big_endian_32(ihdr.data() + 8), big_endian_32(ihdr.data() + 12), layout);
}

bool is_jpeg_frame(std::uint8_t marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

bool is_progressive_jpeg(std::uint8_t marker) {
  return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

std::optional<PictureHeader> jpeg_header(ByteSource& source) {
  // Starts after the two SOI bytes; every step must land on 0xFF, so a stray byte between segments
  // ends the search with nullopt.
  std::uint64_t at = 2;
  for (int step = 0; step < kMaxSteps; ++step) {
    std::array<std::uint8_t, 4> head{};  // 0xFF, marker, length
    if (!read_exact(source, at, head) || head[0] != 0xFF) return std::nullopt;
    const std::uint8_t marker = head[1];
    if (marker == 0xFF) {  // fill byte
      ++at;
      continue;
    }
    // SOI, TEM and RST0–7 carry no length field and take two bytes.
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      at += 2;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return std::nullopt;  // pixels before any frame header
    const std::uint32_t length = big_endian_16(head.data() + 2);
    // The length counts its own two bytes, so values 0 and 1 cannot be valid.
    if (length < 2) return std::nullopt;
    // Frame markers are C0–CF except C4, C8 and CC, which share that range.
    if (!is_jpeg_frame(marker)) {
      at += 2 + length;
      continue;
    }
    std::array<std::uint8_t, 6 + 3 * 4> frame{};  // precision, height, width, count, up to four components
    // Only precision, size and component count must arrive; missing component bytes stay zero and
    // their sampling clamps to 1 below.
    if (source.read_at(at + 4, frame) < 6) return std::nullopt;
    const std::uint32_t height = big_endian_16(frame.data() + 1);
    const std::uint32_t width = big_endian_16(frame.data() + 3);
    const unsigned components = frame[5];
    if (components == 0 || components > 4) return std::nullopt;
    // Colour with four components (CMYK, YCCK) passes through a second whole RGB picture.
    const PixelLayout layout = components == 1 ? PixelLayout::L8 : PixelLayout::Rgb8;
    // E.g. a 1000×500 CMYK frame adds 1000·500·3 = 1,500,000 bytes.
    std::uint64_t extra = components == 4 ? std::uint64_t{width} * height * 3 : 0;
    if (is_progressive_jpeg(marker)) {
      // libjpeg keeps every component's DCT coefficients (64 of 2 bytes per 8×8 block) for the whole picture.
      const auto sampling = [&frame](unsigned c, bool vertical) {
        // The high nibble is the horizontal factor, the low one the vertical; clamping to 1..4
        // keeps zero or corrupt factors from dividing by zero or growing the estimate.
        const unsigned factors = frame[6 + 3 * c + 1];
        return std::clamp(vertical ? factors & 15U : factors >> 4U, 1U, 4U);
      };
      unsigned max_h = 1, max_v = 1;
      for (unsigned c = 0; c < components; ++c) {
        max_h = std::max(max_h, sampling(c, false));
        max_v = std::max(max_v, sampling(c, true));
      }
      for (unsigned c = 0; c < components; ++c) {
        const unsigned h = sampling(c, false);
        const unsigned v = sampling(c, true);
        // Each component is scaled to its share of the largest sampling and rounded up to 8×8
        // blocks. E.g. 100×100 with luma 2×2 and both chroma 1×1: luma 13·13·128 = 21632, each
        // chroma 7·7·128 = 6272, total 34176 bytes.
        const std::uint64_t w = (std::uint64_t{width} * h + max_h - 1) / max_h;
        const std::uint64_t hgt = (std::uint64_t{height} * v + max_v - 1) / max_v;
        extra += ((w + 7) / 8) * ((hgt + 7) / 8) * 128;
      }
    }
    return picture(width, height, layout, extra);
  }
  return std::nullopt;
}

// The logical screen, grown by the first frame where it reaches beyond it (as the decoder does).
std::optional<PictureHeader> gif_header(ByteSource& source) {
  // Signature, screen width and height (little-endian at 6 and 8), and the flags byte at 10.
  std::array<std::uint8_t, 13> head{};
  if (!read_exact(source, 0, head)) return std::nullopt;
  std::uint64_t width = little_endian_16(head.data() + 6);
  std::uint64_t height = little_endian_16(head.data() + 8);
  std::uint64_t at = 13;
  // A global colour table of 3·2^(n+1) bytes follows when bit 7 is set; n = 7 gives 768 bytes.
  if ((head[10] & 0x80) != 0) at += 3 * (std::uint64_t{2} << (head[10] & 0x07));
  for (int step = 0; step < kMaxSteps; ++step) {
    std::array<std::uint8_t, 1> introducer{};
    if (!read_exact(source, at, introducer)) break;
    if (introducer[0] == 0x21) {  // extension: label, then sub-blocks up to an empty one
      at += 2;
      std::array<std::uint8_t, 1> length{};
      while (step++ < kMaxSteps && read_exact(source, at, length) && length[0] != 0) at += 1u + length[0];
      ++at;
      continue;
    }
    std::array<std::uint8_t, 9> descriptor{};
    if (introducer[0] != 0x2C || !read_exact(source, at, descriptor)) break;
    // Left plus width of the first frame, e.g. screen width 100 with a frame at 90 of width 20
    // gives 110; the break after it means later frames are not looked at.
    width = std::max(width,
                     std::uint64_t{little_endian_16(descriptor.data() + 1)} + little_endian_16(descriptor.data() + 5));
    height = std::max(height,
                      std::uint64_t{little_endian_16(descriptor.data() + 3)} + little_endian_16(descriptor.data() + 7));
    break;
  }
  return picture(width, height, PixelLayout::Rgba8);
}

std::optional<PictureHeader> webp_header(ByteSource& source) {
  std::array<std::uint8_t, 30> head{};  // RIFF header, first chunk header and its first 10 bytes
  // Offsets: chunk type at 12, chunk data at 20, so the ten bytes read reach the VP8X canvas size
  // or the VP8 and VP8L size fields.
  if (!read_exact(source, 0, head)) return std::nullopt;
  const std::uint8_t* chunk = head.data() + 12;
  const std::uint8_t* data = head.data() + 20;
  const auto fourcc = [chunk](const char* name) { return std::equal(chunk, chunk + 4, name); };
  if (fourcc("VP8X")) {
    // Canvas sides are 24-bit values minus one, width at data 4–6 and height at 7–9; bytes 7F 07
    // 00 give 1920. Flag bit 0x10 marks alpha.
    const std::uint64_t width = 1 + (little_endian_32(data + 4) & 0xFFFFFF);
    const std::uint64_t height = 1 + (little_endian_32(data + 6) >> 8);
    return picture(width, height, (data[0] & 0x10) != 0 ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  }
  if (fourcc("VP8 ")) {
    // After the three-byte frame tag comes the start code 9D 01 2A; the top two bits of each
    // 16-bit size are scale bits and are masked off.
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return std::nullopt;
    return picture(little_endian_16(data + 6) & 0x3FFF, little_endian_16(data + 8) & 0x3FFF, PixelLayout::Rgb8);
  }
  if (fourcc("VP8L")) {
    // 0x2F is the lossless signature; 14 bits each of width and height minus one follow, then the
    // alpha hint at bit 28.
    if (data[0] != 0x2F) return std::nullopt;
    const std::uint32_t bits = little_endian_32(data + 1);
    const bool alpha = ((bits >> 28) & 1) != 0;
    return picture(1 + (bits & 0x3FFF), 1 + ((bits >> 14) & 0x3FFF), alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8);
  }
  return std::nullopt;
}

std::optional<PictureHeader> bmp_header(ByteSource& source) {
  std::array<std::uint8_t, 26> head{};  // file header, DIB header size and the dimensions
  if (!read_exact(source, 0, head)) return std::nullopt;
  // The decoder fills an RGBA picture first and drops the alpha when it is unused.
  if (little_endian_32(head.data() + 14) == 12)
    return picture(little_endian_16(head.data() + 18), little_endian_16(head.data() + 20), PixelLayout::Rgba8);
  const auto height = static_cast<std::int32_t>(little_endian_32(head.data() + 22));
  // A negative height marks top-down rows, so its magnitude is taken; going through 64 bits keeps
  // INT32_MIN at 2147483648 instead of overflowing.
  const std::uint64_t rows = height < 0 ? 0 - static_cast<std::uint64_t>(static_cast<std::int64_t>(height))
                                        : static_cast<std::uint64_t>(height);
  return picture(little_endian_32(head.data() + 18), rows, PixelLayout::Rgba8);
}

std::optional<PictureHeader> tiff_header(ByteSource& source) {
  std::array<std::uint8_t, 16> head{};
  if (source.read_at(0, head) < 8) return std::nullopt;
  // Any first byte other than 'I' is read big-endian; version 43 marks BigTIFF, whose first IFD
  // offset is 64-bit at 8 instead of 32-bit at 4.
  const bool little = head[0] == 'I';
  const auto u16 = [little](const std::uint8_t* p) { return little ? little_endian_16(p) : big_endian_16(p); };
  const auto u32 = [little](const std::uint8_t* p) { return little ? little_endian_32(p) : big_endian_32(p); };
  const auto u64 = [little](const std::uint8_t* p) { return little ? little_endian_64(p) : big_endian_64(p); };
  const bool big = u16(head.data() + 2) == 43;
  const std::uint64_t ifd = big ? u64(head.data() + 8) : u32(head.data() + 4);
  const std::size_t count_size = big ? 8 : 2;
  const std::size_t entry_size = big ? 20 : 12;
  const std::size_t value_at = big ? 12 : 8;

  std::array<std::uint8_t, 8> count_bytes{};
  if (source.read_at(ifd, std::span(count_bytes).first(count_size)) != count_size) return std::nullopt;
  const std::uint64_t entries = big ? u64(count_bytes.data()) : u16(count_bytes.data());
  std::uint64_t width = 0, height = 0;
  std::uint32_t bits = 1, samples = 1, photometric = 0, sample_format = 1;
  // Only the first IFD is read, at most kMaxSteps entries, and a short read ends the walk with
  // what was found.
  for (std::uint64_t i = 0; i < std::min<std::uint64_t>(entries, kMaxSteps); ++i) {
    std::array<std::uint8_t, 20> entry{};
    if (source.read_at(ifd + count_size + i * entry_size, std::span(entry).first(entry_size)) != entry_size) break;
    const std::uint32_t tag = u16(entry.data());
    const std::uint32_t type = u16(entry.data() + 2);
    // The first value, inline for every tag read here (BitsPerSample is inline for up to 2 samples,
    // or 4 in BigTIFF; otherwise all samples share one depth in what the decoder reads at full depth).
    std::uint64_t value = type == 3 ? u16(entry.data() + value_at) : u32(entry.data() + value_at);
    const std::uint64_t count = big ? u64(entry.data() + 4) : u32(entry.data() + 4);
    // Values fit in the entry when count·size is at most 4 bytes, or 8 in BigTIFF; three SHORT
    // BitsPerSample need 6, so for that tag only the first is fetched from its offset.
    const bool inline_value = count * (type == 3 ? 2 : 4) <= (big ? 8U : 4U);
    if (!inline_value && tag == 258) {
      std::array<std::uint8_t, 8> first{};
      const std::uint64_t offset = big ? u64(entry.data() + value_at) : u32(entry.data() + value_at);
      if (source.read_at(offset, std::span(first).first(2)) != 2) return std::nullopt;
      value = u16(first.data());
    }
    switch (tag) {
      case 256: width = value; break;
      case 257: height = value; break;
      case 258: bits = static_cast<std::uint32_t>(value); break;
      case 262: photometric = static_cast<std::uint32_t>(value); break;
      case 277: samples = static_cast<std::uint32_t>(value); break;
      case 339: sample_format = static_cast<std::uint32_t>(value); break;
      default: break;
    }
  }
  // Photometric 0–2 at 8, 16 or 32 bits is read directly; anything else adds the RGBA raster, e.g.
  // 1000×1000 adds 4,000,000 bytes.
  const bool direct = photometric <= 2 && (bits == 8 || bits == 16 || bits == 32);
  if (!direct) {
    // libtiff's RGBA reader fills a raster of 4 bytes a pixel before the picture is made.
    return picture(width, height, PixelLayout::Rgba8, width * height * 4);
  }
  // Sample counts map to 1–4 channels; 0 counts as 1, 5 or more as 4.
  const unsigned channels = samples <= 1 ? 1 : samples == 2 ? 2 : samples == 3 ? 3 : 4;
  const PixelLayout eight[] = {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8};
  const PixelLayout sixteen[] = {PixelLayout::L16, PixelLayout::La16, PixelLayout::Rgb16, PixelLayout::Rgba16};
  if (bits == 8) return picture(width, height, eight[channels - 1]);
  if (bits == 16) return picture(width, height, sixteen[channels - 1]);
  (void)sample_format;  // 32-bit samples of every format become floats
  // One and three channels become Rgb32F, two and four or more Rgba32F.
  return picture(width, height, channels >= 4 || channels == 2 ? PixelLayout::Rgba32F : PixelLayout::Rgb32F);
}

}  // namespace

std::optional<PictureHeader> read_picture_header(ByteSource& source, InputFormat format) {
  switch (format) {
    case InputFormat::Jpeg: return jpeg_header(source);
    case InputFormat::Png: return png_header(source);
    case InputFormat::Webp: return webp_header(source);
    case InputFormat::Gif: return gif_header(source);
    case InputFormat::Bmp: return bmp_header(source);
    case InputFormat::Tiff: return tiff_header(source);
    case InputFormat::Heic: return read_heic_header(source);
  }
  // Reached only for a value outside the listed formats.
  return std::nullopt;
}

}  // namespace fennow::engine
