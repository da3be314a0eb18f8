/*
 * Checks the engine's shared types against literal expectations: the joined error string, the
 * cancellation check, the per-layout channel, sample and alpha table, the allocation limits, and
 * the format spellings. Each test calls free functions on its own, with no state shared between
 * tests.
 */
#include <gtest/gtest.h>

#include "engine/types.hpp"

using namespace fennow::engine;

// one_string puts the code, a bar, then the message, and keeps any bars inside the message:
// "decode_failed" with "a|b" gives "decode_failed|a|b".
TEST(EngineTypes, OneStringFormKeepsEveryBarOfTheMessage) {
  EXPECT_EQ(cancelled_error().one_string(), "cancelled|Processing cancelled");
  EXPECT_EQ(fennow::make_error("decode_failed", "a|b").one_string(), "decode_failed|a|b");
  // check_cancelled calls the predicate: false gives an ok status, true gives exactly
  // cancelled_error().
  EXPECT_TRUE(check_cancelled([] { return false; }).ok());
  EXPECT_EQ(check_cancelled([] { return true; }).error(), cancelled_error());
}

TEST(EngineTypes, LayoutTable) {
  struct Case {
    PixelLayout layout;
    unsigned channels;
    SampleType type;
    bool alpha;
    std::size_t samples3x2;
  };
  // samples3x2 is 3 × 2 pixels × channels, e.g. Rgba16 gives 6 × 4 = 24. The count does not depend
  // on sample width, so the U16 and F32 rows match the U8 rows.
  const Case cases[] = {
      {PixelLayout::L8, 1, SampleType::U8, false, 6},       {PixelLayout::La8, 2, SampleType::U8, true, 12},
      {PixelLayout::Rgb8, 3, SampleType::U8, false, 18},    {PixelLayout::Rgba8, 4, SampleType::U8, true, 24},
      {PixelLayout::L16, 1, SampleType::U16, false, 6},     {PixelLayout::La16, 2, SampleType::U16, true, 12},
      {PixelLayout::Rgb16, 3, SampleType::U16, false, 18},  {PixelLayout::Rgba16, 4, SampleType::U16, true, 24},
      {PixelLayout::Rgb32F, 3, SampleType::F32, false, 18}, {PixelLayout::Rgba32F, 4, SampleType::F32, true, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(channel_count(c.layout), c.channels);
    EXPECT_EQ(sample_type(c.layout), c.type);
    EXPECT_EQ(has_alpha(c.layout), c.alpha);
    auto image = RasterImage::allocate(c.layout, 3, 2);
    ASSERT_TRUE(image.ok());
    EXPECT_EQ(image->sample_count(), c.samples3x2);
  }
}

// Zero width is refused. 64250 × 64250 Rgb8 is 4,128,062,500 pixels × 3 = 12,384,187,500 samples
// and is refused with decode_failed. 0xffffffff squared times 4 channels does not fit in 64 bits.
TEST(EngineTypes, AllocationIsRefusedPastTheLimitOrWhenEmpty) {
  EXPECT_FALSE(RasterImage::allocate(PixelLayout::Rgb8, 0, 5).ok());
  EXPECT_FALSE(RasterImage::allocate(PixelLayout::Rgb8, 64250, 64250).ok());
  EXPECT_FALSE(RasterImage::allocate(PixelLayout::Rgba32F, 0xffffffffu, 0xffffffffu).ok());
  EXPECT_EQ(RasterImage::allocate(PixelLayout::Rgb8, 64250, 64250).error().code, "decode_failed");
}

// Input names are lowercase, and the Jpeg extension is the short "jpg".
TEST(EngineTypes, FormatTexts) {
  EXPECT_EQ(json_text(InputFormat::Heic), "heic");
  EXPECT_EQ(json_text(InputFormat::Tiff), "tiff");
  EXPECT_EQ(extension(EncodeFormat::Jpeg), "jpg");
  EXPECT_EQ(media_type(EncodeFormat::Webp), "image/webp");
}
