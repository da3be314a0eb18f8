// What each lossy encoder refuses before reading a sample: layouts it cannot write, and buffers that do
// not hold width x height x channels samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "encode/encode.hpp"

using namespace fennow::engine;

namespace {

// Each allocated picture has a full-size buffer, so a refusal here can only come from the layout
// itself.
TEST(Encode, RefusesLayoutsItCannotWrite) {
  struct Case {
    EncodeFormat format;
    std::vector<PixelLayout> refused;
    const char* message;
    // One byte short of a full buffer. A 4x4 Rgb8 picture needs 48 samples and gets 47; a 4x4
    // Rgba8 picture needs 64 and gets 63.
    RasterImage short_buffer;
  };
  const Case cases[] = {
      {EncodeFormat::Jpeg,
       {PixelLayout::La8, PixelLayout::Rgba8, PixelLayout::L16, PixelLayout::Rgb16, PixelLayout::Rgba32F},
       "Unexpected JPEG pixel layout",
       RasterImage{PixelLayout::Rgb8, 4, 4, std::vector<std::uint8_t>(47)}},
      {EncodeFormat::Webp,
       {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb16, PixelLayout::Rgba32F},
       "Unexpected WebP pixel layout",
       RasterImage{PixelLayout::Rgba8, 4, 4, std::vector<std::uint8_t>(63)}},
  };
  for (const Case& c : cases) {
    for (PixelLayout layout : c.refused) {
      auto image = RasterImage::allocate(layout, 4, 4);
      ASSERT_TRUE(image.ok());
      const auto result = encode_image(*image, c.format, 80);
      ASSERT_FALSE(result.ok());
      // For a refused layout, both the error code and the exact per-format message must match.
      EXPECT_EQ(result.error(), fennow::make_error("encode_failed", c.message));
    }
    const auto result = encode_image(c.short_buffer, c.format, 80);
    ASSERT_FALSE(result.ok());
    // For the short buffer, only the code is checked; the message is not compared.
    EXPECT_EQ(result.error().code, "encode_failed");
  }
}

}  // namespace
