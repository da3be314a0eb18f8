// Writes one large photo-like picture for the memory benchmarks (ImageMagick's default policy refuses
// pictures this large).
//
//   big_picture WIDTH HEIGHT OUT.(jpg|png|webp) [QUALITY]
//
// Smooth gradients with sensor-like noise (fixed seed), RGB, encoded by the engine's own encoders.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "encode/encode.hpp"

using namespace fennow::engine;

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: big_picture WIDTH HEIGHT OUT.(jpg|png|webp) [QUALITY]\n");
    return 2;
  }
  // Width and height are read as decimal numbers.
  const auto width = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const auto height = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::string out = argv[3];
  // Quality is 85 when no fourth argument is given.
  const auto quality = static_cast<std::uint8_t>(argc > 4 ? std::atoi(argv[4]) : 85);
  // The format comes from the output name's suffix, and the check is case-sensitive: only ".png"
  // and ".webp" switch away from JPEG, so ".jpg", ".PNG" or no suffix all encode as JPEG.
  EncodeFormat format = EncodeFormat::Jpeg;
  if (out.ends_with(".png")) format = EncodeFormat::Png;
  if (out.ends_with(".webp")) format = EncodeFormat::Webp;

  auto image = RasterImage::allocate(PixelLayout::Rgb8, width, height);
  if (!image) {
    std::fprintf(stderr, "big_picture: %s\n", image.error().message.c_str());
    return 1;
  }
  auto& px = image->u8();
  // A fixed seed makes every run write the same pixels.
  std::uint32_t seed = 1303;
  std::size_t at = 0;
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      // Linear congruential step; the unsigned arithmetic wraps modulo 2^32.
      seed = seed * 1664525u + 1013904223u;
      // The top four bits (0..15) minus 8 give noise in -8..7, shared by all three channels of the
      // pixel.
      const int noise = static_cast<int>(seed >> 28) - 8;
      // Red ramps left to right and green top to bottom; for example, x=100 with width 200 gives
      // 100*255/200 = 127. Blue alternates 200 and 60 in diagonal bands of 64 in x+y.
      const int base[3] = {static_cast<int>(x * 255 / width), static_cast<int>(y * 255 / height),
                           static_cast<int>(((x + y) / 64) % 2 == 0 ? 200 : 60)};
      for (int c = 0; c < 3; ++c) {
        const int value = base[c] + noise;
        // The samples are clamped to 0..255 and filled row by row as RGB triples, so `at` advances
        // 3 per pixel.
        px[at++] = static_cast<std::uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
      }
    }
  }
  auto bytes = encode_image(*image, format, quality);
  if (!bytes) {
    std::fprintf(stderr, "big_picture: %s\n", bytes.error().message.c_str());
    return 1;
  }
  std::ofstream file(out, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
  // A failed open or a failed write both leave the stream false.
  if (!file) {
    std::fprintf(stderr, "big_picture: cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
