/*
 * Checks `target_size`'s arithmetic for each resize mode, and `resize_image`'s conversion to 8
 * bits and its pass-through of pictures whose size does not change. It also compares
 * `resample::lanczos3` against an independent double-precision reference built by `weights` and
 * `reference`. `noise` makes seeded 8-bit pictures through the `raster` helper, with an option to
 * force alpha opaque. Tests that call `force_portable_loops` run every case through both loop
 * kinds and set it back to false afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numbers>
#include <random>

#include "pixels/resample.hpp"
#include "pixels/resize.hpp"
#include "support/raster.hpp"

using namespace fennow::engine;
using fennow::test_images::raster;
using Kind = ResizeMode::Kind;

namespace {

// These helpers fill only the `ResizeMode` fields their kind reads and zero the rest, in the order
// kind, pixels, width, height, percent.
ResizeMode by_pixels(Kind kind, std::uint32_t pixels) { return ResizeMode{kind, pixels, 0, 0, 0.0f}; }
ResizeMode fit(std::uint32_t w, std::uint32_t h) { return ResizeMode{Kind::Fit, 0, w, h, 0.0f}; }
ResizeMode percent(float p) { return ResizeMode{Kind::Percent, 0, 0, 0, p}; }

// Produces w·h·channels bytes from the low byte of a seeded generator. The size_t cast keeps the
// product from overflowing 32 bits.
RasterImage noise(PixelLayout layout, std::uint32_t w, std::uint32_t h, unsigned seed, bool opaque = false) {
  std::mt19937 rng(seed);
  const unsigned channels = channel_count(layout);
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(w) * h * channels);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    // A sample is alpha when it is the last channel of its pixel, e.g. indices 3, 7, 11 for Rgba8.
    // With `opaque` set, those samples are 255 and the colours stay random.
    const bool alpha = has_alpha(layout) && i % channels == channels - 1;
    samples[i] = alpha && opaque ? 255 : static_cast<std::uint8_t>(rng() & 0xff);
  }
  return raster(layout, w, h, std::move(samples));
}

// Independent double-precision Lanczos3 with premultiplied alpha: every output sample straight from
// the definition (kernel scaled by the ratio, taps renormalised at the borders).
double kernel(double x) {
  // The v == 0 case returns the limit 1 and avoids 0/0.
  auto sinc = [](double v) { return v == 0.0 ? 1.0 : std::sin(std::numbers::pi * v) / (std::numbers::pi * v); };
  // The Lanczos3 window: sinc(x)·sinc(x/3) inside |x| < 3, and zero outside.
  return std::fabs(x) < 3.0 ? sinc(x) * sinc(x / 3.0) : 0.0;
}

// Returns a dense out×in matrix whose row i holds the taps of output pixel i. When shrinking, the
// kernel is stretched by scale = in/out, so the support becomes 3·scale. Example for 37 → 11:
// scale ≈ 3.364 and support ≈ 10.09. Output 0 is centred at 1.68, so sources 0..11 contribute.
std::vector<std::vector<double>> weights(std::uint32_t in, std::uint32_t out) {
  std::vector<std::vector<double>> w(out, std::vector<double>(in, 0.0));
  const double scale = double(in) / out;
  const double support = 3.0 * std::max(scale, 1.0);
  for (std::uint32_t i = 0; i < out; ++i) {
    const double center = (i + 0.5) * scale;
    double total = 0;
    for (std::uint32_t x = 0; x < in; ++x) {
      if (std::fabs(x + 0.5 - center) >= support) continue;
      // Equal sizes get exact identity taps, so an unchanged side copies samples with no
      // floating-point residue at the kernel's zero crossings.
      w[i][x] = in == out ? (x == i ? 1.0 : 0.0) : kernel((x + 0.5 - center) / std::max(scale, 1.0));
      total += w[i][x];
    }
    // Renormalising makes each row sum to one, including at the borders where part of the support
    // falls outside the source.
    for (auto& v : w[i]) v /= total;
  }
  return w;
}

// Applies both weight matrices as a full 2D sum, one output sample at a time. With alpha, colours
// are multiplied by their 0..255 alpha before summing and divided by the summed alpha after. A
// near-zero alpha gives colour 0, and every value is clamped to 0..255 and rounded.
std::vector<std::uint8_t> reference(const RasterImage& src, std::uint32_t w2, std::uint32_t h2) {
  const unsigned ch = src.channels();
  const bool alpha = has_alpha(src.layout);
  const auto wx = weights(src.width, w2);
  const auto wy = weights(src.height, h2);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w2) * h2 * ch);
  for (std::uint32_t y = 0; y < h2; ++y) {
    for (std::uint32_t x = 0; x < w2; ++x) {
      double acc[4] = {0, 0, 0, 0};
      for (std::uint32_t sy = 0; sy < src.height; ++sy) {
        // Zero rows and zero taps add nothing to the sum, so skipping them only saves time.
        if (wy[y][sy] == 0) continue;
        for (std::uint32_t sx = 0; sx < src.width; ++sx) {
          const double weight = wy[y][sy] * wx[x][sx];
          if (weight == 0) continue;
          const std::uint8_t* p = src.u8().data() + (static_cast<std::size_t>(sy) * src.width + sx) * ch;
          const double a = alpha ? p[ch - 1] : 1.0;
          // The condition c + 1 < ch leaves the alpha channel itself unmultiplied.
          for (unsigned c = 0; c < ch; ++c) acc[c] += weight * (alpha && c + 1 < ch ? p[c] * a : p[c]);
        }
      }
      std::uint8_t* o = out.data() + (static_cast<std::size_t>(y) * w2 + x) * ch;
      const double a = alpha ? acc[ch - 1] : 1.0;
      for (unsigned c = 0; c < ch; ++c) {
        // Dividing by the summed alpha undoes the multiplication. For example, one pixel with
        // colour 200, alpha 128 and weight 1 sums to 25600 and 128, which gives back 200.
        double v = alpha && c + 1 < ch ? (a > 1e-6 ? acc[c] / a : 0.0) : acc[c];
        o[c] = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0, 255.0)));
      }
    }
  }
  return out;
}

}  // namespace

// The table shows each mode never enlarges (Width 1200 on 1000 stays 1000) and keeps each side at
// least 1. Percent 0 and −5 act as 1% (4000x3000 → 40x30), infinity keeps the size and NaN gives
// 1x1. The 0xffffffff-wide case checks that the scaling does not overflow.
TEST(ResizeTargetSize, ModesNeverEnlargeAndNeverReachZero) {
  struct Case {
    std::uint32_t w, h;
    ResizeMode mode;
    std::uint32_t w2, h2;
  };
  const Case cases[] = {
      {4000, 3000, by_pixels(Kind::LongEdge, 1920), 1920, 1440},
      {3000, 4000, by_pixels(Kind::LongEdge, 2048), 1536, 2048},
      {6000, 4000, by_pixels(Kind::LongEdge, 2048), 2048, 1365},
      {1000, 800, by_pixels(Kind::Width, 1200), 1000, 800},
      {1000, 800, by_pixels(Kind::Width, 500), 500, 400},
      {1000, 800, by_pixels(Kind::Height, 200), 250, 200},
      {1000, 800, by_pixels(Kind::Height, 800), 1000, 800},
      {4000, 3000, fit(800, 800), 800, 600},
      {3000, 4000, fit(800, 800), 600, 800},
      {4000, 3000, fit(5000, 100), 133, 100},
      {4000, 3000, fit(0, 0), 1, 1},
      {101, 101, percent(50), 51, 51},
      {1001, 1001, percent(50), 501, 501},
      {4000, 3000, percent(0), 40, 30},
      {4000, 3000, percent(-5), 40, 30},
      {4000, 3000, percent(150), 4000, 3000},
      {4000, 3000, percent(12.5f), 500, 375},
      {10, 10, percent(99.99f), 10, 10},
      {4000, 3000, percent(std::numeric_limits<float>::infinity()), 4000, 3000},
      {4000, 3000, percent(std::numeric_limits<float>::quiet_NaN()), 1, 1},
      {4000, 3000, by_pixels(Kind::LongEdge, 0), 1, 1},
      {4000, 3000, by_pixels(Kind::Width, 0), 1, 1},
      {10000, 10, by_pixels(Kind::LongEdge, 100), 100, 1},
      {10, 10000, by_pixels(Kind::Width, 1), 1, 1000},
      {4000, 3000, ResizeMode{}, 4000, 3000},
      {0xffffffffu, 2, by_pixels(Kind::Width, 0xfffffffeu), 0xfffffffeu, 2},
  };
  for (const auto& c : cases) {
    const PictureSize size = target_size(c.w, c.h, c.mode);
    EXPECT_EQ(size, (PictureSize{c.w2, c.h2}))
        << c.w << "x" << c.h << " mode " << static_cast<int>(c.mode.mode) << " -> " << size.width << "x" << size.height;
  }
}

TEST(ResizeImage, AlwaysReturnsEightBitsAndKeepsUnchangedPicturesAsTheyAre) {
  auto deep = RasterImage::allocate(PixelLayout::Rgba16, 1000, 800);
  ASSERT_TRUE(deep.ok());
  // Every 16-bit sample is 32896, and after the reduction to 8 bits each sample must read 128.
  std::fill(deep->data<std::uint16_t>().begin(), deep->data<std::uint16_t>().end(), std::uint16_t{32896});
  // Width 1200 exceeds the 1000-pixel width, so the size stays and only the layout changes to
  // Rgba8.
  auto wider = resize_image(std::move(*deep), by_pixels(Kind::Width, 1200));
  ASSERT_TRUE(wider.ok());
  EXPECT_EQ(wider->layout, PixelLayout::Rgba8);
  EXPECT_EQ(wider->width, 1000u);
  EXPECT_EQ(wider->height, 800u);
  EXPECT_TRUE(std::all_of(wider->u8().begin(), wider->u8().end(), [](std::uint8_t v) { return v == 128; }));

  // Each of these modes leaves a 10x10 picture at 10x10: 99.99% rounds back to 10.
  for (const ResizeMode& mode : {ResizeMode{}, percent(99.99f), percent(100), by_pixels(Kind::LongEdge, 10)}) {
    RasterImage image = noise(PixelLayout::Rgb8, 10, 10, 7);
    const std::vector<std::uint8_t> pixels = image.u8();
    // The buffer address is taken before the move. Finding the same address in the result shows
    // the samples were handed through, not copied.
    const std::uint8_t* buffer = image.u8().data();
    auto same = resize_image(std::move(image), mode);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->u8().data(), buffer) << "copied instead of moved";
    EXPECT_EQ(same->u8(), pixels);
  }

  auto floats = RasterImage::allocate(PixelLayout::Rgb32F, 40, 30);
  ASSERT_TRUE(floats.ok());
  // 1% of 40x30 is below one pixel, so the floor of 1 gives 1x1, and the float layout comes out as
  // Rgb8.
  auto small = resize_image(std::move(*floats), percent(0));
  ASSERT_TRUE(small.ok());
  EXPECT_EQ(small->layout, PixelLayout::Rgb8);
  EXPECT_EQ(small->width, 1u);
  EXPECT_EQ(small->height, 1u);
}

// Allows a difference of at most one step per sample, which covers rounding differences between
// the resampler and the double-precision reference.
TEST(ResizeImage, MatchesAStraightLanczos3WithinOneStep) {
  // Odd sizes, heights that are no multiple of the row grouping, one side unchanged, extreme ratios
  // and sources narrower than the filter.
  struct Case {
    PixelLayout layout;
    std::uint32_t w, h, w2, h2;
  };
  const Case cases[] = {
      {PixelLayout::Rgb8, 37, 23, 11, 7}, {PixelLayout::Rgba8, 37, 23, 11, 7},  {PixelLayout::L8, 37, 23, 11, 7},
      {PixelLayout::La8, 37, 23, 11, 7},  {PixelLayout::Rgba8, 64, 48, 63, 47}, {PixelLayout::Rgb8, 50, 19, 50, 6},
      {PixelLayout::L8, 19, 50, 6, 50},   {PixelLayout::Rgba8, 200, 9, 3, 1},   {PixelLayout::La8, 1, 40, 1, 13},
      {PixelLayout::Rgb8, 5, 4, 2, 3},    {PixelLayout::L8, 97, 61, 1, 1},      {PixelLayout::Rgba8, 33, 65, 17, 33},
  };
  for (const bool portable : {false, true}) {
    resample::force_portable_loops(portable);
    for (const auto& c : cases) {
      const RasterImage source = noise(c.layout, c.w, c.h, c.w * 31 + c.h);
      // `lanczos3` is called here without a thread count.
      auto resized = resample::lanczos3(source, c.w2, c.h2);
      ASSERT_TRUE(resized.ok());
      ASSERT_EQ(resized->layout, c.layout);
      const std::vector<std::uint8_t> expected = reference(source, c.w2, c.h2);
      ASSERT_EQ(resized->u8().size(), expected.size());
      int worst = 0;
      for (std::size_t i = 0; i < expected.size(); ++i)
        worst = std::max(worst, std::abs(resized->u8()[i] - expected[i]));
      EXPECT_LE(worst, 1) << c.w << "x" << c.h << " -> " << c.w2 << "x" << c.h2 << " channels "
                          << channel_count(c.layout) << (portable ? " portable" : "");
    }
  }
  resample::force_portable_loops(false);
}

TEST(ResizeImage, FlatPicturesAndOpaqueAlphaStayExact) {
  // Weights that do not sum to exactly one would shift a flat colour or let an opaque alpha drop to
  // 254, which would turn an opaque picture transparent.
  struct Case {
    PixelLayout layout;
    std::uint32_t w, h, w2, h2;
  };
  const Case cases[] = {{PixelLayout::Rgba8, 37, 23, 11, 7},
                        {PixelLayout::Rgba8, 403, 302, 205, 154},
                        {PixelLayout::La8, 100, 75, 7, 5},
                        {PixelLayout::Rgba8, 4000, 3, 1920, 1}};
  for (const bool portable : {false, true}) {
    resample::force_portable_loops(portable);
    for (const auto& c : cases) {
      // Random colours over fully opaque alpha: any set of taps that does not sum to exactly one
      // would show as an alpha of 254.
      auto resized = resample::lanczos3(noise(c.layout, c.w, c.h, 99, true), c.w2, c.h2);
      ASSERT_TRUE(resized.ok());
      const unsigned ch = channel_count(c.layout);
      // Steps through the alpha samples only, at ch−1, 2·ch−1 and so on.
      for (std::size_t i = ch - 1; i < resized->u8().size(); i += ch) ASSERT_EQ(resized->u8()[i], 255) << i;
    }
  }
  resample::force_portable_loops(false);
  const std::uint8_t colour[4] = {10, 200, 255, 77};
  for (PixelLayout layout : {PixelLayout::L8, PixelLayout::La8, PixelLayout::Rgb8, PixelLayout::Rgba8}) {
    const unsigned ch = channel_count(layout);
    std::vector<std::uint8_t> samples(50 * 40 * ch);
    for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = colour[i % ch == ch - 1 && has_alpha(layout) ? 3 : i % ch];
    auto resized = resample::lanczos3(raster(layout, 50, 40, samples), 17, 13);
    ASSERT_TRUE(resized.ok());
    for (std::size_t i = 0; i < resized->u8().size(); ++i)
      ASSERT_EQ(resized->u8()[i], samples[i % ch]) << "layout " << static_cast<int>(layout) << " sample " << i;
  }
}

TEST(ResizeImage, TransparentPixelsDoNotBleedIntoOpaqueOnes) {
  // Left half opaque red, right half transparent green.
  std::vector<std::uint8_t> samples(16 * 16 * 4);
  for (std::size_t p = 0; p < 256; ++p) {
    const bool left = p % 16 < 8;
    const std::uint8_t px[4] = {std::uint8_t(left ? 255 : 0), std::uint8_t(left ? 0 : 255), 0,
                                std::uint8_t(left ? 255 : 0)};
    std::copy(px, px + 4, samples.begin() + static_cast<std::ptrdiff_t>(p * 4));
  }
  // 16x16 with a long edge of 8 gives 8x8, so each output pixel averages a neighbourhood that
  // straddles the boundary near the middle.
  auto resized = resize_image(raster(PixelLayout::Rgba8, 16, 16, samples), by_pixels(Kind::LongEdge, 8));
  ASSERT_TRUE(resized.ok());
  ASSERT_EQ(resized->width, 8u);
  for (std::size_t p = 0; p < 64; ++p) {
    const std::uint8_t* px = resized->u8().data() + p * 4;
    // Fully transparent outputs carry no colour to check.
    if (px[3] == 0) continue;
    // Because colours are weighted by alpha, the transparent green pixels add nothing, so visible
    // pixels stay near pure red.
    EXPECT_GE(px[0], 250) << p;
    EXPECT_LE(px[1], 5) << p;
  }
  EXPECT_EQ(resized->u8()[3], 255);  // far left: opaque
  EXPECT_EQ(resized->u8()[31], 0);   // far right: transparent
}

TEST(ResizeImage, BrokenPicturesFailAsResizeErrors) {
  // A 10x10 Rgb8 picture needs 300 bytes; 299 is one short.
  auto short_buffer = resize_image(raster(PixelLayout::Rgb8, 10, 10, std::vector<std::uint8_t>(299)), percent(50));
  ASSERT_FALSE(short_buffer.ok());
  EXPECT_EQ(short_buffer.error().code, "resize_failed");

  // A zero target width fails with the same code as the other resize failures.
  auto empty_target = resample::lanczos3(noise(PixelLayout::L8, 4, 4, 1), 0, 2);
  ASSERT_FALSE(empty_target.ok());
  EXPECT_EQ(empty_target.error().code, "resize_failed");

  // A crafted one-row picture 64 Mi pixels wide would need gigabytes of filter taps: refused, not tried.
  auto thin = RasterImage::allocate(PixelLayout::L8, 1u << 26, 1);
  ASSERT_TRUE(thin.ok());
  // The target here is 1920x1, but the taps for the 2^26-pixel-wide source are what is refused.
  auto refused = resize_image(std::move(*thin), by_pixels(Kind::LongEdge, 1920));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "resize_failed");
}
