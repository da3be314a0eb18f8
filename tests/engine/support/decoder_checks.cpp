/*
 * Turns decoder inputs and outputs into forms a test can compare: a file's raw bytes, a PNG
 * decoded by libpng's simplified API into RGBA, and an engine RasterImage expanded to RGBA. In the
 * expansion, gray is copied to all three colour channels and a missing alpha becomes 255.
 */
#include "decoder_checks.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>
#include <iterator>

namespace fennow::test_decoders {

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot read " << path << " (installed by scripts/install-deps.sh)";
  // When the file cannot be opened, the test records a failure and this returns an empty vector.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::optional<RgbaPicture> read_png_rgba(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return std::nullopt;
  image.format = PNG_FORMAT_RGBA;
  RgbaPicture picture{image.width, image.height, std::vector<Rgba>(std::size_t{image.width} * image.height)};
  // A row stride of 0 lets libpng derive the stride from the width. On failure the image struct is
  // freed and no picture is returned.
  if (png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr) == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

RgbaPicture to_rgba(const engine::RasterImage& image) {
  RgbaPicture picture{image.width, image.height, {}};
  const auto& s = image.u8();
  const unsigned channels = image.channels();
  picture.pixels.reserve(s.size() / channels);
  // The condition i + channels <= size drops any trailing partial pixel instead of reading past
  // the end.
  for (std::size_t i = 0; i + channels <= s.size(); i += channels) {
    switch (channels) {
      case 1: picture.pixels.push_back({s[i], s[i], s[i], 255}); break;
      case 2: picture.pixels.push_back({s[i], s[i], s[i], s[i + 1]}); break;
      case 3: picture.pixels.push_back({s[i], s[i + 1], s[i + 2], 255}); break;
      // The default branch handles four-channel RGBA samples as they are.
      default: picture.pixels.push_back({s[i], s[i + 1], s[i + 2], s[i + 3]}); break;
    }
  }
  return picture;
}

}  // namespace fennow::test_decoders
