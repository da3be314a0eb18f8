// The WebP encoder: container chunks, alpha kept exactly and size limits.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "encode/encode.hpp"

using namespace fennow::engine;

namespace {

// Fills a packed image row by row, with channels bytes per pixel. Every value comes from the
// pixel's position, so the picture is smooth and predictable for a lossy codec.
RasterImage gradient(PixelLayout layout, std::uint32_t width, std::uint32_t height) {
  const unsigned channels = channel_count(layout);
  RasterImage image{layout, width, height, std::vector<std::uint8_t>(std::size_t{width} * height * channels)};
  auto& px = image.u8();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + (std::size_t{y} * width + x) * channels;
      for (unsigned c = 0; c < channels && c < 3; ++c) {
        // Colour never wraps past 255: the largest value is 179 + 59 + 10 = 248. Only the first
        // three channels are set here; alpha is set below.
        p[c] = static_cast<std::uint8_t>(x * 180 / width + y * 60 / height + c * 5);
      }
      // Opaque, translucent ramp and fully transparent regions.
      if (channels == 4)
        p[3] = static_cast<std::uint8_t>(x < width / 3 ? 255 : x < 2 * width / 3 ? y * 255 / height : 0);
    }
  }
  return image;
}

// FourCCs of the RIFF chunks, the extended header's flags and nested chunks included.
std::vector<std::string> chunk_names(const std::vector<std::uint8_t>& file) {
  // Walks the top-level chunks after the 12-byte RIFF/WEBP header. Anything that is not a RIFF
  // WebP file gives an empty list.
  std::vector<std::string> names;
  if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF" ||
      std::string(file.begin() + 8, file.begin() + 12) != "WEBP") {
    return names;
  }
  for (std::size_t at = 12; at + 8 <= file.size();) {
    names.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + 4));
    // The chunk size is little-endian, and an odd size is followed by one pad byte. A chunk of 11
    // bytes therefore advances the cursor by 8 + 11 + 1 = 20.
    const std::size_t size = file[at + 4] | std::size_t{file[at + 5]} << 8 | std::size_t{file[at + 6]} << 16 |
                             std::size_t{file[at + 7]} << 24;
    at += 8 + size + (size & 1);
  }
  return names;
}

// On failure this records a test failure with the error text but still returns. It gives an empty
// vector, so the caller's own checks fail instead of crashing.
std::vector<std::uint8_t> encode_ok(const RasterImage& image, std::uint8_t quality) {
  auto result = encode_image(image, EncodeFormat::Webp, quality);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().one_string());
  return result.ok() ? std::move(result).value() : std::vector<std::uint8_t>{};
}

}  // namespace

TEST(EncodeWebp, RgbIsASimpleLossyFileThatDecodesClose) {
  const auto image = gradient(PixelLayout::Rgb8, 67, 45);
  const auto file = encode_ok(image, 90);
  // Opaque RGB must come out as a plain lossy file with a single VP8 chunk and no extended header.
  EXPECT_EQ(chunk_names(file), std::vector<std::string>{"VP8 "});
  int width = 0, height = 0;
  std::uint8_t* decoded = WebPDecodeRGB(file.data(), file.size(), &width, &height);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(width, 67);
  EXPECT_EQ(height, 45);
  double total = 0;
  // Both buffers are tightly packed RGB of the same size, so they are compared byte for byte. The
  // mean absolute difference must stay under 6 levels.
  for (std::size_t i = 0; i < image.u8().size(); ++i) total += std::abs(decoded[i] - image.u8()[i]);
  WebPFree(decoded);
  EXPECT_LT(total / static_cast<double>(image.u8().size()), 6.0);
}

TEST(EncodeWebp, RgbaKeepsItsAlphaExactly) {
  const auto image = gradient(PixelLayout::Rgba8, 50, 32);
  const auto file = encode_ok(image, 75);
  // Alpha needs the extended layout: a VP8X header, then the ALPH chunk, then the lossy VP8 data.
  EXPECT_EQ(chunk_names(file), (std::vector<std::string>{"VP8X", "ALPH", "VP8 "}));
  int width = 0, height = 0;
  std::uint8_t* decoded = WebPDecodeRGBA(file.data(), file.size(), &width, &height);
  ASSERT_NE(decoded, nullptr);
  ASSERT_EQ(width, 50);
  ASSERT_EQ(height, 32);
  int alpha_mismatches = 0;
  // Only every fourth byte, the alpha channel, must match exactly. Colour is lossy and is not
  // compared.
  for (std::size_t i = 3; i < image.u8().size(); i += 4) alpha_mismatches += decoded[i] != image.u8()[i];
  WebPFree(decoded);
  EXPECT_EQ(alpha_mismatches, 0);
}

TEST(EncodeWebp, SizeGrowsWithQuality) {
  const auto image = gradient(PixelLayout::Rgb8, 128, 96);
  std::size_t previous = 0;
  // previous starts at 0, so the first quality only needs a nonempty file. Each later quality must
  // give a strictly larger one.
  for (int quality : {5, 40, 75, 100}) {
    const std::size_t size = encode_ok(image, static_cast<std::uint8_t>(quality)).size();
    EXPECT_GT(size, previous) << "quality " << quality;
    previous = size;
  }
}

TEST(EncodeWebp, SidesOf16384AreRefusedBeforeTheLayout) {
  const AppError too_large = fennow::make_error("too_large_for_webp", "WebP supports at most 16383 pixels per side");
  struct Case {
    PixelLayout layout;
    std::uint32_t width, height;
  };
  // 16384 on either side is refused for every layout tried, L8 and 16-bit RGBA included, with the
  // same error value. 20000 checks a larger side too.
  for (const Case& c : {Case{PixelLayout::Rgb8, 16384, 1}, Case{PixelLayout::Rgba8, 1, 16384},
                        Case{PixelLayout::L8, 16384, 1}, Case{PixelLayout::Rgba16, 1, 20000}}) {
    auto image = RasterImage::allocate(c.layout, c.width, c.height);
    ASSERT_TRUE(image.ok());
    const auto result = encode_image(*image, EncodeFormat::Webp, 80);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), too_large);
  }
  // 16383, one less, is accepted both as width and as height.
  EXPECT_FALSE(encode_ok(gradient(PixelLayout::Rgb8, 16383, 1), 80).empty());
  EXPECT_FALSE(encode_ok(gradient(PixelLayout::Rgba8, 1, 16383), 80).empty());
}
