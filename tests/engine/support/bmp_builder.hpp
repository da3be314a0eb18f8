#pragma once
// Builds small BMP files byte by byte, so that every header variant and every hostile field value
// can be written exactly as a test needs it.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fennow::test_bmp {

struct BmpShape {
  std::uint32_t header_size = 40;  // 12 (OS/2 core), 16..64 (OS/2 2.x), 40, 52, 56, 108, 124
  std::int32_t width = 1;
  std::int32_t height = 1;  // negative: rows stored top-down
  std::uint16_t bits = 24;
  std::uint32_t compression = 0;
  std::uint32_t colors_used = 0;
  std::vector<std::uint32_t> masks{};    // written into the header (size >= 52) or after a 40-byte one
  std::vector<std::uint32_t> palette{};  // 0xRRGGBB entries
  std::vector<std::uint8_t> pixels{};    // exactly as stored, padding included
};

inline void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value >> (8 * i));
}

inline std::vector<std::uint8_t> make_bmp(const BmpShape& s) {
  const bool core = s.header_size == 12;
  const bool masks_after = s.header_size == 40 && !s.masks.empty();
  const std::size_t entry = core ? 3 : 4;
  const std::size_t table_at = 14 + s.header_size + (masks_after ? 4 * s.masks.size() : 0);
  const std::size_t data_at = table_at + entry * s.palette.size();  // pixels follow the colour table
  std::vector<std::uint8_t> out(data_at + s.pixels.size());
  out[0] = 'B';
  out[1] = 'M';
  put_le(out, 2, out.size(), 4);
  put_le(out, 10, data_at, 4);
  put_le(out, 14, s.header_size, 4);
  if (core) {
    put_le(out, 18, static_cast<std::uint16_t>(s.width), 2);
    put_le(out, 20, static_cast<std::uint16_t>(s.height), 2);
    put_le(out, 22, 1, 2);
    put_le(out, 24, s.bits, 2);
  } else {
    put_le(out, 18, static_cast<std::uint32_t>(s.width), 4);
    put_le(out, 22, static_cast<std::uint32_t>(s.height), 4);
    put_le(out, 26, 1, 2);
    put_le(out, 28, s.bits, 2);
    if (s.header_size >= 20) put_le(out, 30, s.compression, 4);
    if (s.header_size >= 36) put_le(out, 46, s.colors_used, 4);
    const std::size_t masks_at = 14 + 40;  // inside a longer header, or directly after a 40-byte one
    for (std::size_t i = 0; i < s.masks.size(); ++i) {
      if (masks_after || 40 + 4 * (i + 1) <= s.header_size) put_le(out, masks_at + 4 * i, s.masks[i], 4);
    }
  }
  for (std::size_t i = 0; i < s.palette.size(); ++i) {
    const std::size_t at = table_at + entry * i;
    out[at] = static_cast<std::uint8_t>(s.palette[i]);
    out[at + 1] = static_cast<std::uint8_t>(s.palette[i] >> 8);
    out[at + 2] = static_cast<std::uint8_t>(s.palette[i] >> 16);
  }
  std::copy(s.pixels.begin(), s.pixels.end(), out.begin() + static_cast<std::ptrdiff_t>(data_at));
  return out;
}

}  // namespace fennow::test_bmp
