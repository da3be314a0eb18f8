/*
 * Tests prepare_for_encoder, which turns a decoded RasterImage into the 8-bit layout an encoder
 * accepts. Along the way it drops a fully opaque alpha channel, flattens real transparency onto a
 * background colour for JPEG, and widens grey where needed. Helpers build small rasters with a
 * chosen alpha, so each pair of layout and encoder can be checked from a table. has_transparency
 * is tested on the same inputs, including 16-bit and float alpha.
 */
#include <gtest/gtest.h>

#include "pixels/prepare.hpp"
#include "support/raster.hpp"

using namespace fennow::engine;
using fennow::test_images::raster;

namespace {

// A 2×2 picture in the layout, every alpha 255 except the last pixel's, which is `last_alpha`.
RasterImage two_by_two(PixelLayout layout, std::uint8_t last_alpha) {
  // Samples count up from 40, so every channel holds a different value and a wrong channel order
  // would change the result.
  const unsigned ch = channel_count(layout);
  std::vector<std::uint8_t> samples(4 * ch);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(40 + i);
  if (has_alpha(layout))
    for (std::size_t p = 0; p < 4; ++p) samples[p * ch + ch - 1] = p == 3 ? last_alpha : 255;
  return raster(layout, 2, 2, std::move(samples));
}

constexpr Rgb8Color kWhite{255, 255, 255};

}  // namespace

TEST(PrepareForEncoder, ChoosesTheEncodersLayout) {
  using L = PixelLayout;
  using E = EncodeFormat;
  struct Case {
    L in;
    std::uint8_t last_alpha;
    L jpeg, png, webp;
  };
  // JPEG never keeps alpha and turns transparent grey into RGB, because the background may be
  // coloured. PNG keeps grey, and keeps alpha only when some pixel is below 255. WebP always takes
  // RGB or RGBA.
  const Case cases[] = {
      {L::L8, 255, L::L8, L::L8, L::Rgb8},        {L::La8, 255, L::L8, L::L8, L::Rgb8},
      {L::La8, 254, L::Rgb8, L::La8, L::Rgba8},   {L::Rgb8, 255, L::Rgb8, L::Rgb8, L::Rgb8},
      {L::Rgba8, 255, L::Rgb8, L::Rgb8, L::Rgb8}, {L::Rgba8, 254, L::Rgb8, L::Rgba8, L::Rgba8},
      {L::Rgba8, 0, L::Rgb8, L::Rgba8, L::Rgba8},
  };
  for (const auto& c : cases) {
    for (const auto& [encoder, expected] : {std::pair{E::Jpeg, c.jpeg}, {E::Png, c.png}, {E::Webp, c.webp}}) {
      const RasterImage out = prepare_for_encoder(two_by_two(c.in, c.last_alpha), encoder, kWhite);
      EXPECT_EQ(out.layout, expected) << "in " << int(c.in) << " alpha " << int(c.last_alpha) << " encoder "
                                      << int(encoder);
      EXPECT_EQ(out.u8().size(), 4u * channel_count(expected));
    }
  }
  // Deeper grey counts as colour; deeper samples come out as 8 bits.
  auto grey16 = RasterImage::allocate(L::L16, 2, 2);
  ASSERT_TRUE(grey16.ok());
  // Samples map through v/257, so 257 becomes 1 and 32896 becomes 128, and each grey value is then
  // repeated into three channels.
  grey16->data<std::uint16_t>() = {0, 257, 32896, 65535};
  const RasterImage out = prepare_for_encoder(std::move(*grey16), E::Png, kWhite);
  EXPECT_EQ(out.layout, L::Rgb8);
  EXPECT_EQ(out.u8(), (std::vector<std::uint8_t>{0, 0, 0, 1, 1, 1, 128, 128, 128, 255, 255, 255}));
}

TEST(PrepareForEncoder, PlainChannelConversions) {
  const RasterImage grey = raster(PixelLayout::L8, 2, 1, {7, 200});
  EXPECT_EQ(prepare_for_encoder(grey, EncodeFormat::Webp, kWhite).u8(),
            (std::vector<std::uint8_t>{7, 7, 7, 200, 200, 200}));
  EXPECT_EQ(prepare_for_encoder(grey, EncodeFormat::Png, kWhite).u8(), (std::vector<std::uint8_t>{7, 200}));

  const RasterImage grey_alpha = raster(PixelLayout::La8, 2, 1, {7, 255, 200, 100});
  EXPECT_EQ(prepare_for_encoder(grey_alpha, EncodeFormat::Webp, kWhite).u8(),
            (std::vector<std::uint8_t>{7, 7, 7, 255, 200, 200, 200, 100}));
  EXPECT_EQ(prepare_for_encoder(grey_alpha, EncodeFormat::Png, kWhite).u8(),
            (std::vector<std::uint8_t>{7, 255, 200, 100}));

  const RasterImage opaque = raster(PixelLayout::Rgba8, 2, 1, {1, 2, 3, 255, 4, 5, 6, 255});
  for (EncodeFormat e : {EncodeFormat::Jpeg, EncodeFormat::Png, EncodeFormat::Webp})
    EXPECT_EQ(prepare_for_encoder(opaque, e, Rgb8Color{0, 0, 0}).u8(), (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}));

  // A picture already in the encoder's layout keeps its buffer.
  RasterImage rgb = raster(PixelLayout::Rgb8, 2, 1, {1, 2, 3, 4, 5, 6});
  const std::uint8_t* buffer = rgb.u8().data();
  // The unchanged data pointer shows that a picture already in the target layout is passed through
  // without a copy.
  EXPECT_EQ(prepare_for_encoder(std::move(rgb), EncodeFormat::Jpeg, kWhite).u8().data(), buffer);
}

TEST(PrepareForEncoder, FlattensOntoTheBackground) {
  struct Case {
    std::uint8_t c, a, b, out;
  };
  // Each row is colour c, alpha a and background b, blended as (c*a + b*(255-a))/255 and rounded
  // to the nearest value. For example, 0,128,255 gives 255*127/255 = 127, and 200,64,10 gives
  // (12800 + 1910)/255 = 57.69, which rounds to 58.
  const Case cases[] = {{0, 128, 255, 127}, {255, 128, 0, 128}, {0, 127, 255, 128}, {77, 0, 200, 200},
                        {77, 255, 200, 77}, {255, 0, 0, 0},     {1, 1, 254, 253},   {200, 64, 10, 58}};
  for (const auto& c : cases) {
    const RasterImage pixel = raster(PixelLayout::Rgba8, 1, 1, {c.c, c.c, c.c, c.a});
    const RasterImage out = prepare_for_encoder(pixel, EncodeFormat::Jpeg, Rgb8Color{c.b, c.b, c.b});
    ASSERT_EQ(out.layout, PixelLayout::Rgb8);
    EXPECT_EQ(out.u8(), (std::vector<std::uint8_t>{c.out, c.out, c.out}))
        << int(c.c) << " " << int(c.a) << " " << int(c.b);
  }
  // A transparent grey picture on a red background gives red-tinted colour, not grey.
  const RasterImage grey = raster(PixelLayout::La8, 2, 1, {100, 255, 100, 0});
  const RasterImage out = prepare_for_encoder(grey, EncodeFormat::Jpeg, Rgb8Color{255, 0, 0});
  EXPECT_EQ(out.layout, PixelLayout::Rgb8);
  // The opaque pixel keeps its grey of 100, and the fully transparent pixel becomes the pure
  // background.
  EXPECT_EQ(out.u8(), (std::vector<std::uint8_t>{100, 100, 100, 255, 0, 0}));
}

TEST(HasTransparency, ReadsAlphaAsEightBits) {
  // Layouts without alpha are never transparent, whatever last_alpha is passed.
  EXPECT_FALSE(has_transparency(two_by_two(PixelLayout::Rgb8, 0)));
  EXPECT_FALSE(has_transparency(two_by_two(PixelLayout::L8, 0)));
  EXPECT_FALSE(has_transparency(two_by_two(PixelLayout::Rgba8, 255)));
  EXPECT_TRUE(has_transparency(two_by_two(PixelLayout::Rgba8, 254)));
  EXPECT_TRUE(has_transparency(two_by_two(PixelLayout::La8, 0)));

  // The last pixel of a picture larger than the scan's blocks still counts.
  std::vector<std::uint8_t> wide(1000 * 3 * 4, 255);
  EXPECT_FALSE(has_transparency(raster(PixelLayout::Rgba8, 1000, 3, wide)));
  wide.back() = 254;
  EXPECT_TRUE(has_transparency(raster(PixelLayout::Rgba8, 1000, 3, wide)));

  struct Deep {
    std::uint16_t alpha;
    bool transparent;
  };
  // 16-bit alpha is reduced to 8 bits before the test, so 65407 rounds to 255 and counts as opaque
  // while 65406 rounds to 254.
  for (const Deep d : {Deep{65535, false}, Deep{65407, false}, Deep{65406, true}, Deep{0, true}}) {
    auto image = RasterImage::allocate(PixelLayout::La16, 1, 1);
    ASSERT_TRUE(image.ok());
    image->data<std::uint16_t>() = {0, d.alpha};
    EXPECT_EQ(has_transparency(*image), d.transparent) << d.alpha;
  }
  struct Float {
    float alpha;
    bool transparent;
  };
  // Float alpha is read the same way: 0.999*255 is 254.7 and rounds to 255, while 0.997*255 is
  // 254.2 and rounds to 254. 1.5 clamps to opaque.
  for (const Float f : {Float{1.0f, false}, Float{1.5f, false}, Float{0.999f, false}, Float{0.997f, true}}) {
    auto image = RasterImage::allocate(PixelLayout::Rgba32F, 1, 1);
    ASSERT_TRUE(image.ok());
    image->data<float>() = {0, 0, 0, f.alpha};
    EXPECT_EQ(has_transparency(*image), f.transparent) << f.alpha;
  }
}
