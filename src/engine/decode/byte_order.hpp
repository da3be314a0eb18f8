#pragma once
// Integers as the file formats store them, read from their first byte. The 16-bit readers answer 32
// bits, so that shifting their value stays unsigned.

#include <cstdint>

namespace fennow::engine {

[[nodiscard]] constexpr std::uint32_t big_endian_16(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[0]} << 8 | p[1];
}
[[nodiscard]] constexpr std::uint32_t little_endian_16(const std::uint8_t* p) noexcept {
  return std::uint32_t{p[1]} << 8 | p[0];
}
[[nodiscard]] constexpr std::uint32_t big_endian_32(const std::uint8_t* p) noexcept {
  return big_endian_16(p) << 16 | big_endian_16(p + 2);
}
[[nodiscard]] constexpr std::uint32_t little_endian_32(const std::uint8_t* p) noexcept {
  return little_endian_16(p + 2) << 16 | little_endian_16(p);
}
[[nodiscard]] constexpr std::uint64_t big_endian_64(const std::uint8_t* p) noexcept {
  return std::uint64_t{big_endian_32(p)} << 32 | big_endian_32(p + 4);
}
[[nodiscard]] constexpr std::uint64_t little_endian_64(const std::uint8_t* p) noexcept {
  return std::uint64_t{little_endian_32(p + 4)} << 32 | little_endian_32(p);
}

}  // namespace fennow::engine
