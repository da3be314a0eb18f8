/*
 * Checks that apply_orientation lays out pixels as each EXIF orientation value requires: on every
 * sample type, on a picture larger than one tile, and through whole PNG and JPEG loads. It also
 * checks that place_stored_rows, fed a picture a few rows at a time, writes the same bytes as
 * turning the whole picture. Each pixel of the small test picture carries its own number in every
 * channel, so an expected result is just the list of source pixel numbers in output row-major
 * order.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "common/test_data.hpp"
#include "decode/decoders.hpp"
#include "engine/engine.hpp"
#include "pixels/orientation.hpp"
#include "support/image_fixtures.hpp"

using namespace fennow::engine;
using namespace fennow::test_images;

namespace {

// Stored 3 × 2:  a b c / d e f  (pixel values 1..6)
struct Expected {
  std::uint16_t orientation;
  std::uint32_t width, height;
  std::vector<int> order;
};
// Orientation 6 turns a b c / d e f into d a / e b / f c, hence 4, 1, 5, 2, 6, 3; values 0 and 9,
// outside 1..8, leave the picture as stored.
const Expected kCases[] = {
    {1, 3, 2, {1, 2, 3, 4, 5, 6}}, {2, 3, 2, {3, 2, 1, 6, 5, 4}}, {3, 3, 2, {6, 5, 4, 3, 2, 1}},
    {4, 3, 2, {4, 5, 6, 1, 2, 3}}, {5, 2, 3, {1, 4, 2, 5, 3, 6}}, {6, 2, 3, {4, 1, 5, 2, 6, 3}},
    {7, 2, 3, {6, 3, 5, 2, 4, 1}}, {8, 2, 3, {3, 6, 2, 5, 1, 4}}, {0, 3, 2, {1, 2, 3, 4, 5, 6}},
    {9, 3, 2, {1, 2, 3, 4, 5, 6}},
};

template <class T>
RasterImage numbered(PixelLayout layout) {
  auto image = RasterImage::allocate(layout, 3, 2);
  EXPECT_TRUE(image.ok());
  auto& samples = image->template data<T>();
  const unsigned channels = image->channels();
  // i / channels + 1 gives every channel of pixel p the value p + 1: for Rgb8, samples 0..2 hold 1
  // and samples 3..5 hold 2.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<T>(i / channels + 1);
  return std::move(*image);
}

template <class T>
void check(PixelLayout layout) {
  for (const auto& c : kCases) {
    auto turned = apply_orientation(numbered<T>(layout), c.orientation);
    ASSERT_TRUE(turned.ok());
    EXPECT_EQ(turned->width, c.width) << c.orientation;
    EXPECT_EQ(turned->height, c.height) << c.orientation;
    const auto& samples = turned->template data<T>();
    const unsigned channels = turned->channels();
    for (std::size_t p = 0; p < c.order.size(); ++p) {
      for (unsigned k = 0; k < channels; ++k) {
        // Every channel is compared, so a turn that split a pixel's channels apart would fail too.
        EXPECT_EQ(samples[p * channels + k], static_cast<T>(c.order[p]))
            << "orientation " << c.orientation << " pixel " << p;
      }
    }
  }
}

}  // namespace

TEST(ApplyOrientation, EveryValueOnEverySampleType) {
  check<std::uint8_t>(PixelLayout::L8);
  check<std::uint8_t>(PixelLayout::Rgb8);
  check<std::uint8_t>(PixelLayout::Rgba8);
  check<std::uint16_t>(PixelLayout::La16);
  check<std::uint16_t>(PixelLayout::Rgb16);
  check<float>(PixelLayout::Rgb32F);
  check<float>(PixelLayout::Rgba32F);
}

TEST(ApplyOrientation, LargerThanOneTileKeepsEveryPixel) {
  // 70 x 33 with each sample set to its own index, so every destination value names its source
  // position.
  auto image = RasterImage::allocate(PixelLayout::L16, 70, 33);
  ASSERT_TRUE(image.ok());
  auto& samples = image->data<std::uint16_t>();
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint16_t>(i);
  auto turned = apply_orientation(std::move(*image), 6);
  ASSERT_TRUE(turned.ok());
  ASSERT_EQ(turned->width, 33u);
  const auto& out = turned->data<std::uint16_t>();
  // The source index of row 32 - x, column y is (32 - x) * 70 + y; destination (0, 0) holds 2240,
  // the first pixel of the bottom stored row.
  for (std::uint32_t y = 0; y < 70; ++y) {
    for (std::uint32_t x = 0; x < 33; ++x) {
      // Destination (x, y) is source (y, 32 - x).
      ASSERT_EQ(out[std::size_t{y} * 33 + x], (32 - x) * 70 + y) << x << "," << y;
    }
  }
}

// Through the whole load: a lossless PNG whose eXIf chunk stands after the image data.
TEST(ApplyOrientation, LoadTurnsPngsByTheirExifChunk) {
  TempDir dir;
  for (const auto& c : kCases) {
    // Colour type 0 gives one grey sample per pixel, so the decoded bytes compare directly with
    // the expected order.
    PngShape shape{.width = 3, .height = 2, .color_type = 0, .samples = {1, 2, 3, 4, 5, 6}};
    shape.exif_after_idat = exif_with_orientation(c.orientation);
    auto decoded = load_image(dir.write("o.png", make_png(shape)));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded->image.width, c.width) << c.orientation;
    EXPECT_EQ(std::vector<int>(decoded->image.u8().begin(), decoded->image.u8().end()), c.order) << c.orientation;
  }
}

TEST(ApplyOrientation, RealPhotoWithOrientationTag) {
  const std::filesystem::path photo = fennow::test_data::kPixbufTests / "bug725582-testrotate.jpg";
  if (!std::filesystem::exists(photo)) GTEST_SKIP() << "gdk-pixbuf-tests is not installed";
  auto decoded = load_image(photo);
  ASSERT_TRUE(decoded.ok());
  EXPECT_LT(decoded->image.width, decoded->image.height);  // stored 640 × 428 landscape, tagged as turned
}

TEST(PlaceStoredRows, MatchesTurningTheWholePicture) {
  for (const std::size_t pixel_bytes : {std::size_t{1}, std::size_t{3}, std::size_t{8}}) {
    const std::size_t width = 7, height = 5;
    std::vector<std::uint8_t> stored(width * height * pixel_bytes);
    // The 13-step pattern makes neighbouring bytes differ, so a byte misplaced within or between
    // pixels shows.
    for (std::size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<std::uint8_t>(i * 13 + 1);
    // 1, 3 and 8 bytes per pixel are L8, Rgb8 and Rgba16, the last being four 16-bit samples.
    const PixelLayout layout = pixel_bytes == 1   ? PixelLayout::L8
                               : pixel_bytes == 3 ? PixelLayout::Rgb8
                                                  : PixelLayout::Rgba16;
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
      auto whole = RasterImage::allocate(layout, 7, 5);
      ASSERT_TRUE(whole.ok());
      // The bytes are copied into whichever sample vector the layout holds, so both paths start
      // from identical memory.
      std::visit([&](auto& samples) { std::memcpy(samples.data(), stored.data(), stored.size()); }, whole->samples);
      auto expected = apply_orientation(std::move(*whole), orientation);
      ASSERT_TRUE(expected.ok());
      std::vector<std::uint8_t> placed(stored.size());
      for (std::size_t first = 0; first < height; first += 2) {  // batches of two rows, the last one short
        const std::size_t count = std::min<std::size_t>(2, height - first);
        // Each call gets its batch's stored rows and the index of the first, and writes them
        // straight to their places in the turned picture: batches start at rows 0, 2 and 4 with 2,
        // 2 and 1 rows.
        place_stored_rows(stored.data() + first * width * pixel_bytes, first, count, width, height, pixel_bytes,
                          orientation, placed.data());
      }
      std::vector<std::uint8_t> want(stored.size());
      std::visit([&](const auto& samples) { std::memcpy(want.data(), samples.data(), want.size()); },
                 expected->samples);
      EXPECT_EQ(placed, want) << "orientation " << orientation << ", " << pixel_bytes << " bytes";
    }
  }
}

// The JPEG decoder turns rows as they arrive; the result must equal decoding and then turning.
TEST(PlaceStoredRows, JpegDecodedUprightEqualsDecodedThenTurned) {
  TempDir dir;
  for (const JpegColor colour : {JpegColor::Rgb, JpegColor::Grey, JpegColor::Cmyk}) {
    for (std::uint16_t orientation = 1; orientation <= 8; ++orientation) {
      JpegShape shape{.width = 37, .height = 21, .color = colour};
      shape.exif = exif_with_orientation(orientation);
      const Bytes file = make_jpeg(shape);
      // decode_jpeg gives the picture as stored together with the orientation from its EXIF;
      // load_image gives it already turned.
      auto stored = decode_jpeg(DecoderInput(file));
      ASSERT_TRUE(stored.ok());
      EXPECT_EQ(stored->orientation, orientation);
      auto expected = apply_orientation(std::move(stored->image), orientation);
      auto loaded = load_image(dir.write("o.jpg", file));
      ASSERT_TRUE(loaded.ok() && expected.ok());
      EXPECT_EQ(loaded->image.width, expected->width);
      EXPECT_EQ(loaded->image.u8(), expected->u8()) << "orientation " << orientation;
    }
  }
}
