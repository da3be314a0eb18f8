#pragma once
// Encodes small HEIC files in memory through libheif's HEVC encoder: four flat quadrants of known
// colours, with optional alpha, 10-bit samples, rotation, ICC or nclx colour and metadata items.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace fennow::test_heic {

using Rgb = std::array<std::uint8_t, 3>;

// Top-left, top-right, bottom-left, bottom-right.
inline constexpr std::array<Rgb, 4> kQuadrants{{{220, 30, 30}, {30, 220, 30}, {30, 30, 220}, {230, 230, 230}}};

inline constexpr std::array<std::uint8_t, 4> kGreyQuadrants{40, 100, 160, 230};

struct HeicShape {
  int width = 30;
  int height = 16;
  bool alpha = false;       // top half opaque, bottom half alpha 64
  bool monochrome = false;  // one 8-bit grey plane of kGreyQuadrants, no alpha
  bool ten_bit = false;
  int orientation = 1;              // irot/imir written for this EXIF-style orientation
  std::vector<std::uint8_t> icc{};  // raw "prof" profile
  bool nclx = false;
  std::optional<std::vector<std::uint8_t>> exif{};          // through libheif's EXIF call (it adds the offset)
  std::vector<std::vector<std::uint8_t>> raw_exif_items{};  // "Exif" items written byte for byte
};

// The file's bytes; empty when no HEVC encoder is available or encoding failed.
std::vector<std::uint8_t> make_heic(const HeicShape& shape);

}  // namespace fennow::test_heic
