// A resize split into bands over several threads gives the very bytes of the one-thread resize.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "engine/workers.hpp"
#include "pixels/pixels.hpp"
#include "pixels/resample.hpp"
#include "pixels/resize.hpp"

using namespace fennow::engine;

namespace {

// Fills a freshly allocated picture of any sample type from a generator seeded with `seed`, so
// equal seeds give equal pictures. Float samples land in 0..1 in steps of a thousandth. Integer
// samples take the generator's 32-bit output, cut down by the cast to the sample's width.
RasterImage noise(PixelLayout layout, std::uint32_t w, std::uint32_t h, unsigned seed) {
  auto image = RasterImage::allocate(layout, w, h);
  EXPECT_TRUE(image.ok());
  std::mt19937 rng(seed);
  std::visit(
      [&](auto& samples) {
        using Sample = typename std::decay_t<decltype(samples)>::value_type;
        for (auto& s : samples) {
          // The `if constexpr` discards the branch that does not fit the sample type, so the float
          // division is never instantiated for integer vectors, nor the other way round.
          if constexpr (std::is_floating_point_v<Sample>) {
            s = static_cast<Sample>(rng() % 1001) / 1000.0f;
          } else {
            s = static_cast<Sample>(rng());
          }
        }
      },
      image->samples);
  return std::move(*image);
}

// First differing sample, or -1.
std::ptrdiff_t first_difference(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
  // A size mismatch is reported as a difference at 0, so the caller's comparison with -1 fails
  // instead of reading past the shorter vector.
  if (a.size() != b.size()) return 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<std::ptrdiff_t>(i);
  return -1;
}

}  // namespace

TEST(ResizeBands, EveryBandingGivesTheOneThreadBytes) {
  // Eight workers let `lanczos3` calls with 2, 3 and 8 threads run up to eight bands side by side.
  const Workers workers(8);  // bands really run at once
  const UsingWorkers on(workers);
  // Each channel count (groups of 8, 4, 2 and 2 rows), down and up, odd sizes so band starts fall inside
  // a group and the last group runs past the source, very wide and very tall, an unchanged height (one
  // vertical tap), and 64 / 63 output rows just above and below the smallest split.
  struct Case {
    PixelLayout layout;
    std::uint32_t w, h, w2, h2;
    std::size_t bands_at_8;
  };
  const Case cases[] = {
      {PixelLayout::L8, 300, 12001, 151, 6000, 8},   {PixelLayout::La8, 700, 501, 1401, 1001, 3},
      {PixelLayout::Rgb8, 4001, 301, 2001, 151, 2},  {PixelLayout::Rgba8, 2001, 1501, 999, 749, 8},
      {PixelLayout::Rgba8, 2000, 801, 1000, 801, 2}, {PixelLayout::Rgb8, 1500, 1000, 97, 64, 2},
      {PixelLayout::Rgb8, 1500, 1000, 97, 63, 1},    {PixelLayout::La8, 90, 70, 45, 35, 1},
  };
  for (const auto& c : cases) {
    const std::string name = std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.w2) + "x" +
                             std::to_string(c.h2) + " channels " + std::to_string(channel_count(c.layout));
    // Checking the band count first ties each case to the split its numbers are chosen for. A
    // change to `band_count` that collapsed a case to one band would fail here, rather than pass
    // the byte comparison without testing any banding.
    ASSERT_EQ(resample::band_count(c.w, c.h, c.w2, c.h2, 8), c.bands_at_8) << name;
    // Seeding with w + h gives each case its own noise, and the same noise on every run.
    const RasterImage source = noise(c.layout, c.w, c.h, c.w + c.h);
    for (const bool portable : {false, true}) {
      // Both the default and the portable loops are compared, and the setting is put back to false
      // after the loop.
      resample::force_portable_loops(portable);
      // The one-thread result is the reference for every thread count under the same loop kind.
      auto alone = resample::lanczos3(source, c.w2, c.h2, 1);
      ASSERT_TRUE(alone.ok()) << name;
      for (const std::size_t threads : {2u, 3u, 8u}) {
        auto banded = resample::lanczos3(source, c.w2, c.h2, threads);
        ASSERT_TRUE(banded.ok()) << name;
        EXPECT_EQ(first_difference(banded->u8(), alone->u8()), -1)
            << name << " threads " << threads << (portable ? " portable" : "");
      }
    }
  }
  resample::force_portable_loops(false);
}

TEST(ResizeBands, DeepPicturesBandedOnTheIdleCoresMatchTheOneThreadResize) {
  const Workers workers(8);
  const UsingWorkers on(workers);
  for (const PixelLayout layout : {PixelLayout::Rgba16, PixelLayout::Rgb32F}) {
    const RasterImage source = noise(layout, 1601, 1203, 7);
    const ResizeMode mode{ResizeMode::Kind::LongEdge, 800, 0, 0, 0.0f};
    const PictureSize size = target_size(source.width, source.height, mode);
    // Guarantees this picture is really split at eight threads, so the comparison covers banding
    // and not a one-band path.
    ASSERT_GT(resample::band_count(source.width, source.height, size.width, size.height, 8), 1u);
    // The reference reduces to 8 bits first and then resamples on one thread. `resize_image` must
    // follow the same order for the bytes to match.
    auto alone = resample::lanczos3(reduce_to_8bit(source), size.width, size.height, 1);
    auto banded = resize_image(source, mode);
    ASSERT_TRUE(alone.ok());
    ASSERT_TRUE(banded.ok());
    EXPECT_EQ(first_difference(banded->u8(), alone->u8()), -1) << static_cast<int>(layout);
  }
}

// Thread counts 0 and 1 both mean one band, 5 threads give 5 bands, and 1000 threads are capped so
// that no band falls below kMinBandRows of the 1536 output rows.
TEST(ResizeBands, BandsNeverOutnumberThreadsOrGoBelowTheirSmallestSize) {
  using resample::band_count;
  using resample::kMinBandRows;
  EXPECT_EQ(band_count(4032, 3024, 2048, 1536, 1), 1u);
  EXPECT_EQ(band_count(4032, 3024, 2048, 1536, 0), 1u);
  EXPECT_EQ(band_count(4032, 3024, 2048, 1536, 5), 5u);
  EXPECT_LE(band_count(4032, 3024, 2048, 1536, 1000) * kMinBandRows, 1536u);
  EXPECT_EQ(band_count(4032, 3024, 2048, 2 * kMinBandRows - 1, 8), 1u);  // rows too few for two
  EXPECT_EQ(band_count(640, 480, 320, 240, 8), 1u);                      // work too little
}
