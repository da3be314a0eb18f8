// BMP decoder. No Debian library reads every variant users meet (1/2/4/8-bit palettes, RLE4 and
// RLE8, 16/32-bit bit fields with alpha, OS/2 headers, top-down rows), so this one is our own.
// Every offset and size taken from the file is checked in 64-bit arithmetic before it is used, and
// the picture's size is checked against the allocation limit before anything large is allocated.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "decode/decoders.hpp"

namespace fennow::engine {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;

enum Compression : std::uint32_t {
  kRgb = 0,
  kRle8 = 1,
  kRle4 = 2,
  kBitfields = 3,
  kJpeg = 4,
  kPng = 5,
  kAlphaBitfields = 6,
};

AppError bmp_error(std::string message) { return make_error("decode_failed", "BMP " + std::move(message)); }

std::uint16_t read_u16(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint16_t>(d[at] | (d[at + 1] << 8));
}
std::uint32_t read_u32(std::span<const std::uint8_t> d, std::size_t at) {
  return static_cast<std::uint32_t>(d[at]) | (static_cast<std::uint32_t>(d[at + 1]) << 8) |
         (static_cast<std::uint32_t>(d[at + 2]) << 16) | (static_cast<std::uint32_t>(d[at + 3]) << 24);
}

// One colour channel of a bit-field pixel, scaled to 8 bits. Masks need not be contiguous: the
// masked value never exceeds the mask shifted down, which is the channel's maximum.
struct Channel {
  std::uint32_t mask = 0;
  unsigned shift = 0;
  std::uint32_t max = 0;

  explicit Channel(std::uint32_t m = 0) : mask(m) {
    if (mask != 0) {
      shift = static_cast<unsigned>(std::countr_zero(mask));
      max = mask >> shift;
    }
  }
  [[nodiscard]] std::uint8_t extract(std::uint32_t pixel) const {
    if (mask == 0) return 0;
    const std::uint32_t value = (pixel & mask) >> shift;
    if (max == 255) return static_cast<std::uint8_t>(value);
    return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max / 2) / max);
  }
};

struct Color {
  std::uint8_t r = 0, g = 0, b = 0;
};

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  unsigned bits = 0;
  std::uint32_t compression = kRgb;
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0, alpha_mask = 0;
  std::vector<Color> palette;
  std::size_t pixel_offset = 0;
};

// The most of the info header that any field is read from.
constexpr std::uint32_t kLargestHeaderRead = 64;

Result<Header> parse_header(const DecoderInput& input) {
  const std::uint64_t file_size = input.size();
  ByteSource& source = input.source();
  std::array<std::uint8_t, kFileHeaderSize + kLargestHeaderRead> start{};
  const std::span<const std::uint8_t> file = std::span(start).first(
      source.read_at(0, std::span(start).first(std::min<std::uint64_t>(file_size, start.size()))));
  if (file.size() < 2 || file[0] != 'B' || file[1] != 'M') return bmp_error("signature is missing");
  if (file.size() < kFileHeaderSize + 4) return bmp_error("header is truncated");
  Header h;
  const std::uint32_t pixel_offset = read_u32(file, 10);
  const std::uint32_t dib_size = read_u32(file, kFileHeaderSize);
  if (dib_size < kCoreHeaderSize) return bmp_error("header size " + std::to_string(dib_size) + " is invalid");
  const std::uint64_t dib_end = kFileHeaderSize + std::uint64_t{dib_size};
  if (dib_end > file_size || file.size() < kFileHeaderSize + std::min(dib_size, kLargestHeaderRead))
    return bmp_error("header is truncated");
  const auto dib = file.subspan(kFileHeaderSize, std::min(dib_size, kLargestHeaderRead));
  // Fields past the end of a short (OS/2 2.x) header count as zero.
  const auto field32 = [&](std::size_t at) -> std::uint32_t { return at + 4 <= dib.size() ? read_u32(dib, at) : 0; };

  const bool core = dib_size == kCoreHeaderSize;
  // OS/2 2.x headers are 16 to 64 bytes long; 40 is read as the Windows header, which it matches.
  const bool os2 = !core && dib_size < 64 + 1 && dib_size != kInfoHeaderSize && dib_size != 52 && dib_size != 56;
  std::int64_t width = 0, height = 0;
  if (core) {
    width = read_u16(dib, 4);
    height = read_u16(dib, 6);
    h.bits = read_u16(dib, 10);
  } else {
    width = static_cast<std::int32_t>(field32(4));
    height = static_cast<std::int32_t>(field32(8));
    h.bits = dib.size() >= 16 ? read_u16(dib, 14) : 0;
    h.compression = field32(16);
  }
  if (height < 0) {
    h.top_down = true;
    height = -height;  // INT32_MIN stays representable in 64 bits and is refused by the limit below
  }
  if (width <= 0 || height <= 0 || height > std::numeric_limits<std::int32_t>::max()) {
    return bmp_error("dimensions " + std::to_string(width) + "x" + std::to_string(height) + " are invalid");
  }
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(height);

  if (os2 && (h.compression == kBitfields || h.compression == kJpeg)) {
    // OS/2 numbers these Huffman 1D and RLE24.
    return bmp_error("compression " + std::to_string(h.compression) + " of OS/2 bitmaps is not supported");
  }
  if (h.compression == kJpeg || h.compression == kPng)
    return bmp_error("with embedded JPEG or PNG data is not supported");
  switch (h.bits) {
    case 1:
    case 2:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32: break;
    default: return bmp_error("bit depth " + std::to_string(h.bits) + " is not supported");
  }
  const bool fields = h.compression == kBitfields || h.compression == kAlphaBitfields;
  const bool valid_compression = (h.compression == kRgb) || (h.compression == kRle8 && h.bits == 8) ||
                                 (h.compression == kRle4 && h.bits == 4) || (fields && (h.bits == 16 || h.bits == 32));
  if (!valid_compression) {
    return bmp_error("compression " + std::to_string(h.compression) + " with " + std::to_string(h.bits) +
                     " bits per pixel is not supported");
  }

  // Bit masks: in the header from version 2 on, otherwise directly after a 40-byte header.
  std::uint64_t after_header = dib_end;
  if (fields) {
    if (dib_size >= 52) {
      h.red_mask = field32(40);
      h.green_mask = field32(44);
      h.blue_mask = field32(48);
      if (dib_size >= 56) h.alpha_mask = field32(52);
    } else {
      const std::uint64_t mask_bytes = h.compression == kAlphaBitfields ? 16 : 12;
      std::array<std::uint8_t, 16> masks{};
      if (after_header + mask_bytes > file_size ||
          source.read_at(after_header, std::span(masks).first(mask_bytes)) != mask_bytes) {
        return bmp_error("bit masks are truncated");
      }
      h.red_mask = read_u32(masks, 0);
      h.green_mask = read_u32(masks, 4);
      h.blue_mask = read_u32(masks, 8);
      if (mask_bytes == 16) h.alpha_mask = read_u32(masks, 12);
      after_header += mask_bytes;
    }
  }
  // Without masks (or with bit fields that are all zero) the format's defaults apply.
  if (h.red_mask == 0 && h.green_mask == 0 && h.blue_mask == 0 && h.bits == 16) {
    h.red_mask = 0x7C00;
    h.green_mask = 0x03E0;
    h.blue_mask = 0x001F;
  } else if (h.red_mask == 0 && h.green_mask == 0 && h.blue_mask == 0 && h.bits == 32) {
    h.red_mask = 0x00FF0000;
    h.green_mask = 0x0000FF00;
    h.blue_mask = 0x000000FF;
    // The fourth byte is unused in the original header; later headers define it as alpha.
    if (!fields && dib_size > kInfoHeaderSize) h.alpha_mask = 0xFF000000;
  }

  if (pixel_offset > file_size) return bmp_error("pixel data offset is outside the file");
  if (pixel_offset < after_header) return bmp_error("pixel data offset points into the header");
  h.pixel_offset = pixel_offset;

  if (h.bits <= 8) {
    const std::uint64_t entry = core ? 3 : 4;
    const std::uint64_t max_colors = std::uint64_t{1} << h.bits;
    const std::uint32_t used = core ? 0 : field32(32);
    std::uint64_t count = used == 0 ? max_colors : std::min<std::uint64_t>(used, max_colors);
    // The table ends where the pixels begin.
    count = std::min<std::uint64_t>(count, (pixel_offset - after_header) / entry);
    if (count == 0) return bmp_error("colour table is missing");
    std::vector<std::uint8_t> table(static_cast<std::size_t>(count * entry));
    if (source.read_at(after_header, table) != table.size()) return bmp_error("colour table is truncated");
    h.palette.resize(static_cast<std::size_t>(count));
    for (std::size_t i = 0; i < h.palette.size(); ++i) {
      const std::size_t at = i * static_cast<std::size_t>(entry);
      h.palette[i] = Color{table[at + 2], table[at + 1], table[at]};
    }
  }
  return h;
}

// Drops an alpha channel that carries nothing: Rgba8 compacted in place to Rgb8.
void drop_alpha(RasterImage& image) {
  auto& s = image.u8();
  const std::size_t pixels = s.size() / 4;
  for (std::size_t i = 0; i < pixels; ++i) {
    s[i * 3] = s[i * 4];
    s[i * 3 + 1] = s[i * 4 + 1];
    s[i * 3 + 2] = s[i * 4 + 2];
  }
  s.resize(pixels * 3);
  image.layout = PixelLayout::Rgb8;
}

std::size_t output_row(const Header& h, std::size_t stored_row) {
  return h.top_down ? stored_row : h.height - 1 - stored_row;
}

Result<DecoderOutput> decode_uncompressed(const DecoderInput& input, const Header& h) {
  const bool with_alpha = h.bits >= 16 && h.alpha_mask != 0;
  const PixelLayout layout = with_alpha ? PixelLayout::Rgba8 : PixelLayout::Rgb8;
  const std::size_t max_bytes = input.limits().max_allocation_bytes;
  if (!checked_sample_count(h.width, h.height, layout, max_bytes))
    return RasterImage::allocate(layout, h.width, h.height, max_bytes).error();

  // Within the limit the picture has at most 2^30 pixels, so these products cannot overflow.
  const std::uint64_t row_bits = std::uint64_t{h.width} * h.bits;
  const std::uint64_t stride = (row_bits + 31) / 32 * 4;
  const std::uint64_t row_bytes = (row_bits + 7) / 8;
  const std::uint64_t available = input.size() - h.pixel_offset;
  // The last row may lack its padding; writers commonly leave it out.
  if (stride * (h.height - 1) + row_bytes > available) return bmp_error("pixel data is truncated");

  FENNOW_ASSIGN_OR_RETURN(auto allocated, RasterImage::allocate(layout, h.width, h.height, max_bytes));
  RasterImage image = std::move(allocated);
  auto& out = image.u8();
  const unsigned channels = image.channels();
  const Channel red(h.red_mask), green(h.green_mask), blue(h.blue_mask), alpha(h.alpha_mask);
  bool any_alpha = false;
  bool all_opaque = true;

  // A streamed file is read a row at a time.
  const auto bytes = input.bytes();
  std::vector<std::uint8_t> streamed_row(bytes ? 0 : static_cast<std::size_t>(row_bytes));
  for (std::size_t r = 0; r < h.height; ++r) {
    const std::uint64_t row_offset = h.pixel_offset + r * stride;
    std::span<const std::uint8_t> row;
    if (bytes) {
      row = bytes->subspan(static_cast<std::size_t>(row_offset), static_cast<std::size_t>(row_bytes));
    } else {
      if (input.source().read_at(row_offset, streamed_row) != streamed_row.size())
        return bmp_error("pixel data is truncated");
      row = streamed_row;
    }
    std::uint8_t* dst = out.data() + output_row(h, r) * std::size_t{h.width} * channels;
    if (h.bits <= 8) {
      const unsigned index_mask = (1u << h.bits) - 1;
      for (std::size_t x = 0; x < h.width; ++x, dst += 3) {
        const std::size_t bit = x * h.bits;
        const unsigned shift = 8 - h.bits - static_cast<unsigned>(bit & 7);
        const unsigned index = (unsigned{row[bit >> 3]} >> shift) & index_mask;
        const Color c = index < h.palette.size() ? h.palette[index] : Color{};  // out of range: black
        dst[0] = c.r;
        dst[1] = c.g;
        dst[2] = c.b;
      }
    } else if (h.bits == 24) {
      for (std::size_t x = 0; x < h.width; ++x, dst += 3) {
        dst[0] = row[x * 3 + 2];
        dst[1] = row[x * 3 + 1];
        dst[2] = row[x * 3];
      }
    } else {
      for (std::size_t x = 0; x < h.width; ++x, dst += channels) {
        const std::uint32_t pixel = h.bits == 16 ? read_u16(row, x * 2) : read_u32(row, x * 4);
        dst[0] = red.extract(pixel);
        dst[1] = green.extract(pixel);
        dst[2] = blue.extract(pixel);
        if (with_alpha) {
          const std::uint8_t a = alpha.extract(pixel);
          dst[3] = a;
          any_alpha = any_alpha || a != 0;
          all_opaque = all_opaque && a == 255;
        }
      }
    }
  }
  // Many writers declare an alpha mask and leave it zero: such a picture is opaque, not invisible.
  if (with_alpha && (!any_alpha || all_opaque)) drop_alpha(image);
  return DecoderOutput{std::move(image), std::nullopt, std::nullopt, 1};
}

// RLE4/RLE8. Pixels that the stream skips (delta moves, early end of line or of the bitmap) stay
// transparent, as viewers show them; a stream that covers everything gives an opaque picture.
// The RLE data: the bytes from the pixel offset to the end of the file.
class RleData {
 public:
  RleData(const DecoderInput& input, std::uint64_t offset)
      : window_(input.source()), offset_(offset), size_(input.size() - offset) {}
  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  // The byte at `at`; a byte the file no longer holds (it shrank or failed) ends the reading.
  [[nodiscard]] std::uint8_t operator[](std::uint64_t at) {
    const auto byte = window_.at(offset_ + at);
    if (!byte) {
      lost_ = true;
      size_ = 0;
      return 0;
    }
    return *byte;
  }
  [[nodiscard]] bool lost() const noexcept { return lost_; }

 private:
  ByteWindow window_;
  std::uint64_t offset_;
  std::uint64_t size_;
  bool lost_ = false;
};

Result<DecoderOutput> decode_rle(const DecoderInput& input, const Header& h) {
  FENNOW_ASSIGN_OR_RETURN(auto allocated, RasterImage::allocate(PixelLayout::Rgba8, h.width, h.height,
                                                                input.limits().max_allocation_bytes));
  RasterImage image = std::move(allocated);
  auto& out = image.u8();
  RleData data(input, h.pixel_offset);
  const bool rle8 = h.compression == kRle8;
  const std::uint64_t width = h.width;
  std::uint64_t x = 0;
  std::uint64_t y = 0;  // stored row
  std::uint64_t written = 0;

  const auto put = [&](unsigned index) {
    if (x < width) {
      const Color c = index < h.palette.size() ? h.palette[index] : Color{};
      std::uint8_t* dst = out.data() + (output_row(h, static_cast<std::size_t>(y)) * width + x) * 4;
      written += dst[3] == 0 ? 1 : 0;
      dst[0] = c.r;
      dst[1] = c.g;
      dst[2] = c.b;
      dst[3] = 255;
    }
    ++x;
  };

  std::size_t pos = 0;
  while (pos + 1 < data.size() && y < h.height) {
    const unsigned count = data[pos];
    const unsigned value = data[pos + 1];
    pos += 2;
    if (count > 0) {
      // Pixels past the row's end are dropped, so the loop never runs further than the row.
      const std::uint64_t n = x < width ? std::min<std::uint64_t>(count, width - x) : 0;
      for (std::uint64_t i = 0; i < n; ++i) put(rle8 ? value : (i & 1) ? (value & 0x0F) : (value >> 4));
      x += count - n;
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of bitmap
      break;
    } else if (value == 2) {  // delta
      if (pos + 2 > data.size()) break;
      x += data[pos];
      y += data[pos + 1];
      pos += 2;
    } else {  // absolute run of `value` pixels, padded to an even byte count
      const std::size_t bytes = rle8 ? value : (value + 1) / 2;
      const std::size_t present = std::min(bytes, data.size() - pos);
      for (std::size_t i = 0; i < value; ++i) {
        const std::size_t byte = rle8 ? i : i / 2;
        if (byte >= present) break;
        const unsigned packed = data[pos + byte];
        put(rle8 ? packed : (i & 1) ? (packed & 0x0F) : (packed >> 4));
      }
      pos += bytes + (bytes & 1);
    }
  }
  if (data.lost()) return bmp_error("pixel data is truncated");
  if (written == width * h.height) drop_alpha(image);
  return DecoderOutput{std::move(image), std::nullopt, std::nullopt, 1};
}

}  // namespace

Result<DecoderOutput> decode_bmp(const DecoderInput& input) {
  try {
    FENNOW_ASSIGN_OR_RETURN(auto header, parse_header(input));
    if (header.compression == kRle4 || header.compression == kRle8) return decode_rle(input, header);
    return decode_uncompressed(input, header);
  } catch (const std::bad_alloc&) {
    return bmp_error("image does not fit in memory");
  }
}

}  // namespace fennow::engine
