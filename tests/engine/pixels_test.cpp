/*
 * Tests how 16-bit and float samples are reduced to 8 bits, both one sample at a time and for
 * whole RasterImage buffers. It also checks the 8-bit layout each deeper layout maps to and that
 * 8-bit input keeps its buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "pixels/pixels.hpp"

using namespace fennow::engine;

TEST(ReduceTo8Bit, SixteenBitSamplesGoToTheNearestValue) {
  struct Case {
    std::uint16_t in;
    std::uint8_t out;
  };
  // 16-bit values map to the nearest whole v/257. For example, 128/257 is 0.498 and gives 0,
  // 129/257 is 0.502 and gives 1, and 65406 and 65407 fall on either side of 254.5.
  const Case cases[] = {{0, 0},       {128, 0},     {129, 1},     {257, 1},     {385, 1},     {386, 2},
                        {32896, 128}, {65277, 254}, {65406, 254}, {65407, 255}, {65534, 255}, {65535, 255}};
  for (const auto& c : cases) EXPECT_EQ(to_8bit(c.in), c.out) << c.in;
  // Every 8-bit value survives a round trip through 16 bits (v * 257).
  for (unsigned v = 0; v < 256; ++v) EXPECT_EQ(to_8bit(static_cast<std::uint16_t>(v * 257)), v);
}

TEST(ReduceTo8Bit, FloatSamplesAreClampedAndScaled) {
  struct Case {
    float in;
    std::uint8_t out;
  };
  // Floats are clamped to 0..1, multiplied by 255 and rounded with halves going up, so 0.5 gives
  // 127.5 and then 128. NaN ends at 0 and the infinities clamp to the ends.
  const Case cases[] = {{0.0f, 0},
                        {1.0f, 255},
                        {0.5f, 128},
                        {-0.25f, 0},
                        {1.5f, 255},
                        {1.0f / 255.0f, 1},
                        {0.4f / 255.0f, 0},
                        {0.6f / 255.0f, 1},
                        {std::numeric_limits<float>::infinity(), 255},
                        {-std::numeric_limits<float>::infinity(), 0},
                        {std::numeric_limits<float>::quiet_NaN(), 0}};
  for (const auto& c : cases) EXPECT_EQ(to_8bit(c.in), c.out) << c.in;
}

TEST(ReduceTo8Bit, LayoutsMapToTheirEightBitForm) {
  struct Case {
    PixelLayout in;
    PixelLayout out;
  };
  const Case cases[] = {{PixelLayout::L8, PixelLayout::L8},       {PixelLayout::La8, PixelLayout::La8},
                        {PixelLayout::Rgb8, PixelLayout::Rgb8},   {PixelLayout::Rgba8, PixelLayout::Rgba8},
                        {PixelLayout::L16, PixelLayout::L8},      {PixelLayout::La16, PixelLayout::La8},
                        {PixelLayout::Rgb16, PixelLayout::Rgb8},  {PixelLayout::Rgba16, PixelLayout::Rgba8},
                        {PixelLayout::Rgb32F, PixelLayout::Rgb8}, {PixelLayout::Rgba32F, PixelLayout::Rgba8}};
  for (const auto& c : cases) {
    auto image = RasterImage::allocate(c.in, 3, 2);
    ASSERT_TRUE(image.ok());
    const RasterImage reduced = reduce_to_8bit(std::move(*image));
    EXPECT_EQ(reduced.layout, c.out);
    EXPECT_EQ(reduced.width, 3u);
    EXPECT_EQ(reduced.height, 2u);
    // A 3x2 image holds six pixels, so the 8-bit buffer has six samples per channel of the output
    // layout.
    EXPECT_EQ(reduced.u8().size(), 6u * channel_count(c.out));
  }
}

TEST(ReduceTo8Bit, ConvertsAlphaLikeColourAndKeepsOrder) {
  auto image = RasterImage::allocate(PixelLayout::Rgba16, 2, 1);
  ASSERT_TRUE(image.ok());
  // Alpha goes through the same rule as colour and sample order is kept; 65406 lands just below
  // 254.5 and becomes 254.
  image->data<std::uint16_t>() = {65535, 32896, 0, 65534, 257, 128, 129, 65406};
  const RasterImage reduced = reduce_to_8bit(std::move(*image));
  EXPECT_EQ(reduced.u8(), (std::vector<std::uint8_t>{255, 128, 0, 255, 1, 0, 1, 254}));

  auto floats = RasterImage::allocate(PixelLayout::Rgba32F, 1, 1);
  ASSERT_TRUE(floats.ok());
  floats->data<float>() = {0.5f, 2.0f, -1.0f, 1.0f};
  EXPECT_EQ(reduce_to_8bit(std::move(*floats)).u8(), (std::vector<std::uint8_t>{128, 255, 0, 255}));
}

TEST(ReduceTo8Bit, EightBitPictureKeepsItsBuffer) {
  auto image = RasterImage::allocate(PixelLayout::Rgb8, 4, 4);
  ASSERT_TRUE(image.ok());
  const std::uint8_t* before = image->u8().data();
  const RasterImage same = reduce_to_8bit(std::move(*image));
  // Equal data pointers show that an image already at 8 bits is moved through rather than copied.
  EXPECT_EQ(same.u8().data(), before);
}
