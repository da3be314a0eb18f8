#pragma once
// Sample-depth reduction shared by colour conversion, resizing and preparation.

#include <cstdint>

#include "engine/types.hpp"

namespace fennow::engine {

// The nearest 8-bit value of a 16-bit sample.
[[nodiscard]] constexpr std::uint8_t to_8bit(std::uint16_t sample) noexcept {
  return static_cast<std::uint8_t>((static_cast<std::uint32_t>(sample) + 128u) / 257u);
}

// A floating-point sample clamped to 0..1 and scaled to 0..255, to the nearest value; NaN gives 0.
[[nodiscard]] constexpr std::uint8_t to_8bit(float sample) noexcept {
  const float clamped = sample >= 0.0f ? (sample <= 1.0f ? sample : 1.0f) : 0.0f;  // NaN fails both tests
  return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

[[nodiscard]] constexpr std::uint8_t to_8bit(std::uint8_t sample) noexcept { return sample; }

// The 8-bit layout with the same channels.
[[nodiscard]] constexpr PixelLayout layout_8bit(PixelLayout layout) noexcept {
  switch (channel_count(layout)) {
    case 1: return PixelLayout::L8;
    case 2: return PixelLayout::La8;
    case 3: return PixelLayout::Rgb8;
    default: return PixelLayout::Rgba8;
  }
}

// The picture with 8-bit samples (L8, La8, Rgb8 or Rgba8), by the engine's one rounding rule;
// an 8-bit picture is returned as it is, without a copy.
[[nodiscard]] RasterImage reduce_to_8bit(RasterImage image);

}  // namespace fennow::engine
