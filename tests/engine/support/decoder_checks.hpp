#pragma once
// Shared helpers of the BMP, TIFF and HEIC decoder tests: reading test files and comparing pictures.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/test_data.hpp"
#include "engine/types.hpp"

namespace fennow::test_decoders {

using Rgba = std::array<std::uint8_t, 4>;

// The whole file; fails the calling test when it cannot be read.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

// A PNG read through libpng as 8-bit RGBA rows, for comparing against reference renderings.
struct RgbaPicture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<Rgba> pixels;
};
std::optional<RgbaPicture> read_png_rgba(const std::filesystem::path& path);

// An 8-bit picture (L8, La8, Rgb8, Rgba8) as RGBA pixels, alpha 255 where it has none.
RgbaPicture to_rgba(const engine::RasterImage& image);

using test_data::kGoXImageTestdata;
using test_data::kPixbufTests;

}  // namespace fennow::test_decoders
