// Limits lowered for one decode: every decoder refuses a picture one byte over the allocation limit
// with its usual answer and decodes one that just fits, read whole or streamed.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <string_view>

#include "common/temp_dir.hpp"
#include "decode/decoders.hpp"
#include "load.hpp"
#include "support/bmp_builder.hpp"
#include "support/heic_builder.hpp"
#include "support/image_fixtures.hpp"
#include "support/tiff_builder.hpp"

using namespace fennow::engine;
using fennow::test_images::Bytes;

namespace {

struct Case {
  const char* name;  // the file name: its extension picks nothing the content does not
  Bytes file;
  std::uint32_t width, height;
  std::size_t picture_bytes;
};

std::vector<Case> pictures() {
  using namespace fennow::test_images;
  fennow::test_bmp::BmpShape bmp{.width = 2, .height = 2, .bits = 24};
  bmp.pixels.assign(16, 90);  // two rows of 6 bytes, each padded to 8
  // libtiff's own structures come under the limit too: a picture of a few KiB is above them.
  fennow::test_tiff::TiffShape tiff{.width = 32, .height = 32};
  tiff.data.assign(32 * 32 * 3, 70);
  GifShape gif;
  gif.frames[0].indices.assign(12, 1);
  return {
      {"in.jpg", make_jpeg({}), 8, 8, 8 * 8 * 3},
      {"in.jpg", make_jpeg({.color = JpegColor::Cmyk, .icc = make_cmyk_profile()}), 8, 8, 8 * 8 * 3},
      {"in.png", make_png({}), 4, 3, 4 * 3 * 3},
      {"in.webp", make_webp(4, 3, false, true), 4, 3, 4 * 3 * 3},
      {"in.gif", make_gif(gif), 4, 3, 4 * 3 * 3},
      {"in.bmp", fennow::test_bmp::make_bmp(bmp), 2, 2, 2 * 2 * 3},
      {"in.tif", fennow::test_tiff::make_tiff(tiff), 32, 32, 32 * 32 * 3},
      {"in.heic", fennow::test_heic::make_heic({}), 30, 16, 30 * 16 * 3},
  };
}

TEST(DecodeLimits, EachDecoderHonoursALoweredAllocationLimit) {
  for (const Case& c : pictures()) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.picture_bytes));
    ASSERT_FALSE(c.file.empty());
    for (const bool streamed : {false, true}) {
      // A streamed WebP's chunks are copied under the same limit, and this file is larger than its picture.
      if (streamed && std::string_view(c.name) == "in.webp") continue;
      SCOPED_TRACE(streamed ? "streamed" : "in memory");
      const auto load = [&](std::size_t limit) {
        const DecodeLimits limits{.max_allocation_bytes = limit};
        MemorySource source(c.file);
        return streamed ? load_image_streamed(source, c.file.size(), c.name, {}, limits)
                        : load_image_from_memory(c.file, c.name, {}, limits);
      };
      const auto fits = load(c.picture_bytes);
      ASSERT_TRUE(fits.ok()) << fits.error().message;
      EXPECT_EQ(fits->image.width, c.width);
      EXPECT_EQ(fits->image.height, c.height);

      const auto over = load(c.picture_bytes - 1);
      ASSERT_FALSE(over.ok());
      EXPECT_EQ(over.error().code, "decode_failed");
      EXPECT_EQ(over.error().message, "Image dimensions " + std::to_string(c.width) + "x" + std::to_string(c.height) +
                                          " are empty or exceed the memory limit");
    }
  }
}

TEST(DecodeLimits, ReadSettingsCarryTheLimitsToTheDecoder) {
  const fennow::test_support::TempDir dir;
  const auto path = dir.path() / "in.png";
  const Bytes png = fennow::test_images::make_png({});
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::ssize(png));
  ReadSettings settings;
  settings.limits.max_allocation_bytes = 35;
  const auto loaded = load_image_checked(path, {}, settings);
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message, "Image dimensions 4x3 are empty or exceed the memory limit");
  EXPECT_TRUE(load_image_checked(path, {}).ok());
}

TEST(DecodeLimits, JpegScansAndPngChunksFollowTheirLimits) {
  using namespace fennow::test_images;
  const Bytes progressive = make_jpeg({.progressive = true});
  EXPECT_TRUE(decode_jpeg(DecoderInput(progressive)).ok());
  const auto scans = decode_jpeg(DecoderInput(progressive, {.max_scans = 2}));
  ASSERT_FALSE(scans.ok());
  EXPECT_EQ(scans.error().message, "JPEG has more than 2 scans");

  const Bytes exif = exif_with_orientation(1);
  const Bytes png = make_png({.exif_before_idat = exif});
  EXPECT_TRUE(decode_png(DecoderInput(png))->exif.has_value());
  const auto small_chunks = decode_png(DecoderInput(png, {.max_chunk_bytes = exif.size() - 1}));
  ASSERT_TRUE(small_chunks.ok());
  EXPECT_FALSE(small_chunks->exif.has_value());
}

}  // namespace
